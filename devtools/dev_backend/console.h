// The server's one-line-per-event output on standard output.
#pragma once

#include <mutex>
#include <string>

namespace larkspire::devtools::dev_backend {

class Console {
 public:
  // Writes the line and flushes it, so that a reader of a pipe sees it at once. Control
  // characters (which request data may carry) are shown as "?".
  void say(std::string line);

 private:
  std::mutex mutex_;
};

// The text with invalid UTF-8 replaced and control characters shown as "?": safe to print
// on a terminal whatever an agent sent.
std::string printable(std::string_view text);

}  // namespace larkspire::devtools::dev_backend
