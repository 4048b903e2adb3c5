// `serve`: the HTTP or HTTPS server on 127.0.0.1 until SIGINT, SIGTERM or a request limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dev_backend/backend.h"

namespace larkspire::devtools::dev_backend {

struct ServeOptions {
  int port = 0;  // 0: any free port
  std::optional<std::string> registration_code;
  std::optional<std::string> tls_certificate;
  std::optional<std::string> tls_key;
  std::uint64_t max_requests = 0;  // 0: no limit
};

// The process's exit status.
int serve(Backend& backend, const ServeOptions& options);

}  // namespace larkspire::devtools::dev_backend
