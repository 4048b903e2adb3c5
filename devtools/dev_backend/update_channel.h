// The one published update manifest: version, artifact URL and digest, signed with the
// update key over "version LF url LF sha256".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/timestamp.h"
#include "dev_backend/database.h"
#include "dev_backend/signing_key.h"

namespace larkspire::devtools::dev_backend {

struct PublishedUpdate {
  std::string version;
  std::string url;
  std::string sha256;
  std::string signature;
  base::Timestamp published_at;
};

class UpdateChannel {
 public:
  explicit UpdateChannel(Database& db) : db_(db) {}

  // Replaces what was published before. The texts must not hold a line feed, which would
  // make the signed message ambiguous.
  base::Result<PublishedUpdate> publish(std::string_view version, std::string_view url,
                                        std::string_view sha256, const SigningKey& key,
                                        base::Timestamp now);
  base::Result<std::optional<PublishedUpdate>> current();

 private:
  Database& db_;
};

// The manifest document: a bare object, not wrapped in an envelope.
std::string manifest_json(const PublishedUpdate& update);

}  // namespace larkspire::devtools::dev_backend
