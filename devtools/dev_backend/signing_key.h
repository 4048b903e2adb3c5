// The backend's Ed25519 keys: one signs remote-action commands, the other update manifests.
// Each is created once, on first use, and kept in the database so that agents which have
// trusted or pinned it keep working across restarts of the server.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/ed25519.h"
#include "base/result.h"
#include "dev_backend/database.h"

namespace larkspire::devtools::dev_backend {

inline constexpr std::string_view kCommandKeyName = "command";
inline constexpr std::string_view kUpdateKeyName = "update";

class SigningKey {
 public:
  static base::Result<SigningKey> load_or_create(Database& db, std::string_view name);

  // base64url without padding, as the agent's configuration and the poll reply carry it.
  [[nodiscard]] const std::string& public_key_text() const { return public_key_text_; }
  // A name derived from the public key ("command-" and 16 hex digits of its SHA-256), so
  // a new key never appears under an identifier an agent already trusts for another one.
  [[nodiscard]] const std::string& key_id() const { return key_id_; }
  // The 64-byte signature over `message`, base64url without padding.
  [[nodiscard]] base::Result<std::string> sign(std::span<const std::uint8_t> message) const;

 private:
  SigningKey(const base::ed25519::Seed& seed, std::string_view name);
  base::ed25519::KeyPair pair_;
  std::string public_key_text_;
  std::string key_id_;
};

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace larkspire::devtools::dev_backend
