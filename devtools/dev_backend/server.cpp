#include "dev_backend/server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

#include "dev_backend/agent_api.h"
#include "dev_backend/status_page.h"
#include "sys/clock.h"

namespace larkspire::devtools::dev_backend {
namespace {

constexpr const char* kHost = "127.0.0.1";
// Bodies beyond this are refused before a handler sees them.
constexpr std::size_t kMaxBodyBytes = std::size_t{16} << 20;

void install_common(httplib::Server& server, Backend& backend, const ServeOptions& options,
                    std::atomic<std::uint64_t>& served, std::atomic<bool>& done) {
  install_agent_api(server, backend);
  install_status_page(server, backend);
  // Replies that no handler wrote (unknown paths, oversized bodies) get a line and a body too,
  // so that a wrong request is easy to spot.
  server.set_error_handler([&backend](const httplib::Request& req, httplib::Response& res) {
    if (res.body.empty()) {
      backend.console.say("refused (" + std::to_string(res.status) + "): " + req.method + " " +
                          req.path);
      res.set_content(res.status == 404 ? R"({"error":{"message":"not found"}})"
                                        : R"({"error":{"message":"request refused"}})",
                      "application/json");
    }
  });
  server.set_exception_handler(
      [&backend](const httplib::Request& req, httplib::Response& res, const std::exception_ptr&) {
        backend.console.say("internal error while answering " + req.method + " " + req.path);
        res.status = 500;
        res.set_content(R"({"error":{"message":"internal error"}})", "application/json");
      });
  // The logger runs after the reply is written, so a request limit never cuts one short.
  const std::uint64_t limit = options.max_requests;
  server.set_logger([&served, &done, limit](const httplib::Request&, const httplib::Response&) {
    const std::uint64_t count = ++served;
    if (limit != 0 && count >= limit) done = true;
  });
  server.set_payload_max_length(kMaxBodyBytes);
  // Short, so that an agent's idle connection does not hold up the shutdown for long.
  server.set_keep_alive_timeout(2);
  server.set_read_timeout(10);
  server.set_tcp_nodelay(true);
}

}  // namespace

int serve(Backend& backend, const ServeOptions& options) {
  // Blocked before any thread starts, so every server thread inherits the mask and the two
  // signals arrive only at the sigtimedwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // A shell starts background jobs with SIGINT ignored; take it back. A reader of standard
  // output that went away must not end the server.
  if (std::signal(SIGINT, SIG_DFL) == SIG_ERR || std::signal(SIGTERM, SIG_DFL) == SIG_ERR ||
      std::signal(SIGPIPE, SIG_IGN) == SIG_ERR ||
      pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr) != 0) {
    (void)std::fputs("larkspire-dev-backend: cannot set up signal handling\n", stderr);
    return 1;
  }

  if (options.registration_code) {
    const std::lock_guard lock(backend.mutex);
    const auto added = backend.devices.add_code(*options.registration_code, sys::now_utc());
    if (!added) {
      (void)std::fprintf(stderr, "larkspire-dev-backend: %s\n", added.error().report().c_str());
      return 1;
    }
  }

  std::unique_ptr<httplib::Server> server;
  const bool tls = options.tls_certificate.has_value();
  if (tls) {
    auto secure = std::make_unique<httplib::SSLServer>(options.tls_certificate->c_str(),
                                                       options.tls_key->c_str());
    if (!secure->is_valid()) {
      (void)std::fputs("larkspire-dev-backend: cannot load the TLS certificate and key\n", stderr);
      return 1;
    }
    server = std::move(secure);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  std::atomic<std::uint64_t> served{0};
  std::atomic<bool> done{false};
  install_common(*server, backend, options, served, done);

  int port = options.port;
  if (port == 0) {
    port = server->bind_to_any_port(kHost);
  } else if (!server->bind_to_port(kHost, port)) {
    port = -1;
  }
  if (port <= 0) {
    (void)std::fprintf(stderr, "larkspire-dev-backend: cannot listen on %s:%d\n", kHost,
                       options.port);
    return 1;
  }
  const std::string origin =
      std::string(tls ? "https://" : "http://") + kHost + ":" + std::to_string(port);
  backend.console.say("listening on " + origin + std::string(kApiPath));
  backend.console.say("status page " + origin + "/");
  backend.console.say("update manifest " + origin + std::string(kManifestPath));

  std::thread listener([&server] { server->listen_after_bind(); });
  // stop() has no effect before the accept loop runs.
  const auto start_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server->is_running() && std::chrono::steady_clock::now() < start_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server->is_running()) {
    (void)std::fprintf(stderr, "larkspire-dev-backend: the server did not start\n");
    listener.join();
    return 1;
  }

  std::string reason = "request limit reached";
  while (!done) {
    const timespec tick{0, 100'000'000};
    const int signal = sigtimedwait(&stop_signals, nullptr, &tick);
    if (signal == SIGINT || signal == SIGTERM) {
      reason = signal == SIGINT ? "SIGINT" : "SIGTERM";
      break;
    }
  }
  server->stop();
  listener.join();
  backend.console.say("stopped (" + reason + ") after " + std::to_string(served.load()) +
                      " requests");
  return 0;
}

}  // namespace larkspire::devtools::dev_backend
