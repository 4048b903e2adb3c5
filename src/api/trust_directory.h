// Where TLS finds the trusted root certificates. OpenSSL reads a hashed directory lazily: a
// handshake loads only the few certificates its chain names. The bundle file is parsed whole
// (about 140 certificates on Debian) into memory that stays for the life of the process.
#pragma once

#include <optional>
#include <string>

namespace larkspire::api {

// The system's trust directory.
inline constexpr const char* kSystemTrustDirectory = "/etc/ssl/certs";

// `directory` when it holds at least one hashed certificate link (a name such as
// "5ad8a5d6.0": eight lower-case hex digits, a full stop, a decimal counter), the form
// OpenSSL looks certificates up by; nothing otherwise, so the caller keeps the bundle.
std::optional<std::string> hashed_trust_directory(const char* directory = kSystemTrustDirectory);

}  // namespace larkspire::api
