// A scriptable stand-in for the backend: a real HTTP (or HTTPS) server on 127.0.0.1 and a free
// port, on its own threads, that records every request and answers each endpoint from a script.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_certificates.h"

namespace larkspire::support {

// One scripted reply. Built in one expression:
//   ScriptedResponse(503, "busy").with_header("Retry-After", "5").after(3s)
struct ScriptedResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // added to the reply
  std::chrono::milliseconds delay{0};                        // before anything of the reply is sent
  // With a body delay the head goes out first and the body follows after the delay; such a
  // body, like any `chunked` one, is sent with chunked transfer coding and no Content-Length.
  std::chrono::milliseconds body_delay{0};
  bool chunked = false;
  // When set, these bytes go out instead of an HTTP reply and the connection is then closed:
  // a reply cut short, or something that is not HTTP at all. Plain HTTP backends only.
  std::optional<std::string> raw;

  explicit ScriptedResponse(int status_code = 200, std::string body_text = {})
      : status(status_code), body(std::move(body_text)) {}

  // The backend reads the request (and records it, as for any reply), then sends `bytes` and
  // closes the connection; an empty text just closes it.
  static ScriptedResponse raw_bytes(std::string bytes) {
    ScriptedResponse response;
    response.raw = std::move(bytes);
    return response;
  }

  ScriptedResponse with_header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }
  ScriptedResponse with_content_type(std::string type) && {
    content_type = std::move(type);
    return std::move(*this);
  }
  ScriptedResponse after(std::chrono::milliseconds wait) && {
    delay = wait;
    return std::move(*this);
  }
  ScriptedResponse body_after(std::chrono::milliseconds wait) && {
    body_delay = wait;
    return std::move(*this);
  }
  ScriptedResponse in_chunks() && {
    chunked = true;
    return std::move(*this);
  }
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line, query included
  std::string path;    // the target's path, without the query
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remote_port = 0;  // the client's end of the TCP connection

  // The first value of a header (names compare case-insensitively), if present.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  [[nodiscard]] std::size_t header_count(std::string_view name) const;
};

class TestBackend {
 public:
  static constexpr std::string_view kApiPath = "/api/v1";

  // Plain HTTP. Throws std::runtime_error when it cannot listen.
  TestBackend();
  // HTTPS with this certificate.
  explicit TestBackend(const ServerCertificateFiles& certificate);
  TestBackend(const TestBackend&) = delete;
  TestBackend& operator=(const TestBackend&) = delete;
  // Stops, cutting short replies that are still waiting out a delay. A client connection that
  // is still open and idle holds this up to httplib's keep-alive timeout (5 s), so let clients
  // go first (declare the backend before the client).
  ~TestBackend();

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https).
  [[nodiscard]] std::string origin() const;
  // "http://127.0.0.1:PORT/api/v1", the value the agent is configured with.
  [[nodiscard]] std::string base_url() const;

  // Replies are chosen by method and path (query ignored): first the queued ones in order, then
  // the endpoint's default; an endpoint with neither answers 404.
  void enqueue(std::string method, std::string path, ScriptedResponse response);
  void set_default(std::string method, std::string path, ScriptedResponse response);

  // Consulted for every request before the script, under the backend's lock (so it must not
  // call back into the backend): a reply it returns is sent instead of the scripted one. For
  // backends whose replies depend on what came before (random faults, actions redelivered until
  // their result arrives).
  using Responder = std::function<std::optional<ScriptedResponse>(const RecordedRequest&)>;
  void set_responder(Responder responder);

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests have arrived (recorded before their reply is sent);
  // false when the timeout passes first.
  [[nodiscard]] bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct State;
  void start(bool tls, const ServerCertificateFiles* certificate);

  std::shared_ptr<State> state_;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace larkspire::support
