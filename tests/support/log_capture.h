// Captures log lines in memory for the lifetime of the object, as text or as events.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"
#include "support/logged_event.h"

namespace larkspire::support {

class LogCapture {
 public:
  LogCapture() {
    log::set_filter(log::Filter::default_filter());
    log::set_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { log::set_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::vector<LoggedEvent> events() const { return parse_logged_events(lines()); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace larkspire::support
