// Update manifests as an operator publishes them: the three texts signed joined by line feeds.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "support/ed25519_signer.h"

namespace larkspire::support {

struct ManifestTexts {
  std::string version;
  std::string url;
  std::string sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
};

inline std::string manifest_message(const ManifestTexts& texts) {
  return texts.version + "\n" + texts.url + "\n" + texts.sha256;
}

// The JSON body with a signature over `message` (by default the correct one).
inline std::string manifest_json(const ManifestTexts& texts, const std::string& signature) {
  return nlohmann::json{{"version", texts.version},
                        {"url", texts.url},
                        {"sha256", texts.sha256},
                        {"signature", signature}}
      .dump();
}

inline std::string signed_manifest_json(const Ed25519Signer& signer, const ManifestTexts& texts) {
  return manifest_json(texts, signer.sign_text(manifest_message(texts)));
}

}  // namespace larkspire::support
