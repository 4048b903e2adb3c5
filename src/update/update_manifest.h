// The signed update manifest, served as a bare JSON object (no envelope) at the configured URL.
#pragma once

#include <string>

#include "base/json_value.h"
#include "base/result.h"

namespace larkspire::update {

// All four texts are kept exactly as received: the signature covers them byte for byte.
struct UpdateManifest {
  std::string version;
  std::string url;
  std::string sha256;
  std::string signature;  // Ed25519, base64url without padding

  friend bool operator==(const UpdateManifest&, const UpdateManifest&) = default;
};

// All four members are required strings; unknown members are ignored.
base::Result<void> read_into(const base::JsonValue& value, UpdateManifest& out);

}  // namespace larkspire::update
