// A small forwarding HTTP proxy on 127.0.0.1 for proxy tests: it takes absolute-form requests
// ("GET http://host:port/path HTTP/1.1"), records their targets, and forwards them to the
// origin, handing back its reply. Plain http targets only (no CONNECT tunnels).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace larkspire::support {

class TestProxy {
 public:
  // Throws std::runtime_error when it cannot listen.
  TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;
  ~TestProxy();

  // "http://127.0.0.1:PORT", the value for HTTP_PROXY and friends.
  [[nodiscard]] std::string url() const;
  // The request targets the proxy was asked for, in arrival order.
  [[nodiscard]] std::vector<std::string> targets() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  int port_ = 0;
};

}  // namespace larkspire::support
