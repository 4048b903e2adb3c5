// A datagram socket standing in for the service manager's notification socket: bound to a
// path or to an abstract name, it keeps every message with the time it arrived.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace larkspire::support {

struct NotifyMessage {
  std::string text;
  // When the kernel queued it (wall clock), so a slow reader does not skew the intervals.
  std::chrono::system_clock::time_point received;
};

class NotifyListener {
 public:
  // `name` is a path, or "@" and an abstract name. Throws std::runtime_error on failure.
  explicit NotifyListener(std::string name);
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;
  ~NotifyListener();

  // The value for NOTIFY_SOCKET.
  [[nodiscard]] const std::string& name() const { return name_; }
  // Everything received so far, in order.
  std::vector<NotifyMessage> messages();
  // Forgets everything received so far.
  void clear() {
    drain(0);
    received_.clear();
  }
  // Waits until a message equal to `text` (or starting with it when it ends in "*") arrived.
  bool wait_for(const std::string& text, std::chrono::milliseconds deadline);

 private:
  void drain(int timeout_ms);

  std::string name_;
  int fd_ = -1;
  std::vector<NotifyMessage> received_;
};

}  // namespace larkspire::support
