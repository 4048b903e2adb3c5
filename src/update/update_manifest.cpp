/*
 * Reads the manifest's four strings from JSON without judging their content; signature, version
 * syntax and URL scheme are checked by UpdateVerifier.
 */
#include "update/update_manifest.h"

#include "base/json_read.h"

namespace larkspire::update {

base::Result<void> read_into(const base::JsonValue& value, UpdateManifest& out) {
  return base::ObjectReader("struct UpdateManifest")
      .required("version", out.version)
      .required("url", out.url)
      .required("sha256", out.sha256)
      .required("signature", out.signature)
      .read(value);
}

}  // namespace larkspire::update
