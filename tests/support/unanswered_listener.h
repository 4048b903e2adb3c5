// A loopback port where connection attempts hang: it listens, but its accept queue is already
// full, so the kernel drops new handshakes and the client waits for its connect time limit.
// Stands in for an unreachable host without leaving the machine.
#pragma once

#include <string>

namespace larkspire::support {

class UnansweredListener {
 public:
  // Throws std::runtime_error when a socket call fails.
  UnansweredListener();
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;
  ~UnansweredListener();

  // "http://127.0.0.1:PORT"
  [[nodiscard]] std::string origin() const;

 private:
  int listener_ = -1;
  int filler_ = -1;  // the one connection that fills the queue
  int port_ = 0;
};

}  // namespace larkspire::support
