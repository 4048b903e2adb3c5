// The agent's one HTTP connection to the outside: a libcurl easy handle configured once and
// reused for every request, so the connection to the backend stays open between calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/proxy_settings.h"
#include "base/error.h"
#include "base/result.h"

namespace larkspire::api {

enum class HttpMethod : std::uint8_t { kGet, kPost };

struct HttpRequest {
  HttpMethod method = HttpMethod::kGet;
  std::string url;                         // absolute http:// or https:// URL
  std::optional<std::string> agent_token;  // sent as "X-Agent-Token"
  std::optional<std::string> json_body;    // POST only; sent as "application/json"
};

struct HttpReply {
  int status = 0;
  // The whole body, or empty when reading it failed after the status line had arrived.
  std::string body;
  // Why the body could not be read (time limit, broken connection, size cap). The status is
  // still valid: a non-success reply is reported by its status whatever its body did, and a
  // success reply with a body error is an invalid response, never partially used.
  std::optional<base::Error> body_error;

  [[nodiscard]] bool success() const { return status >= 200 && status <= 299; }
};

class HttpClient {
 public:
  // A reply body beyond this is refused, so a hostile server cannot exhaust memory.
  static constexpr std::size_t kMaxReplyBodyBytes = std::size_t{256} << 10;
  // Connecting gives up after this even when the request time limit is longer.
  static constexpr std::chrono::seconds kMaxConnectTimeout{10};

  // Every request gets `request_timeout` as its total time limit (zero: every request fails at
  // once with a time-limit error rather than waiting forever). With `use_system_proxy` the
  // proxy variables are read now, once; without it no proxy is ever used. Server certificates
  // are checked against the system's roots: the hashed directory /etc/ssl/certs when it holds
  // hashed links, else libcurl's bundle. `extra_ca_file` is a test seam only: a PEM bundle
  // trusted in addition to the system's roots; production leaves it empty. Errors carry the
  // context "failed to build HTTP client".
  static base::Result<HttpClient> create(std::chrono::seconds request_timeout,
                                         bool use_system_proxy, std::string extra_ca_file = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Sends one request and reads the reply. Any status is a reply, redirects included (they are
  // never followed). An error means no status line arrived: resolution, connection, TLS, time
  // limit; its message is libcurl's text, and callers add their context. A body over
  // kMaxReplyBodyBytes is refused (the first time logged as WARN backend_reply_too_large).
  base::Result<HttpReply> send(const HttpRequest& request);

 private:
  struct Handle;
  HttpClient(std::unique_ptr<Handle> handle, std::chrono::seconds request_timeout,
             bool use_system_proxy, ProxySettings proxies, std::string extra_ca_file);

  base::Result<void> configure(const HttpRequest* request);

  std::unique_ptr<Handle> handle_;
  std::chrono::seconds request_timeout_;
  bool use_system_proxy_;
  ProxySettings proxies_;
  std::string extra_ca_file_;
  // The system's hashed trust directory, used instead of the bundle when it exists.
  std::optional<std::string> trust_directory_;
  bool reply_cap_reported_ = false;  // WARN backend_reply_too_large once per client
};

}  // namespace larkspire::api
