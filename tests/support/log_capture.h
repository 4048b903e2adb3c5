// Captures log lines in memory for the lifetime of the object, as text or as events.
#pragma once

#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "log/log.h"

namespace larkspire::support {

// What a test compares of a logged line: its level, its fields in their order, its target.
// The line's own shape (member order, timestamp format) is the log module's test.
struct LoggedEvent {
  std::string level;
  nlohmann::ordered_json fields;
  std::string target = "larkspire_agent";

  bool operator==(const LoggedEvent&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const LoggedEvent& e) {
    return out << e.level << " " << e.fields.dump() << " " << e.target;
  }
};

// A line that is not an object of exactly timestamp, level, fields and target, in that order,
// becomes an event of level "unparsable line" holding the line, so the comparison shows it.
inline LoggedEvent parse_logged_event(const std::string& line) {
  const auto json = nlohmann::ordered_json::parse(line, nullptr, false);
  const bool shaped = json.is_object() && json.size() == 4 && json.begin().key() == "timestamp" &&
                      json.contains("level") && json["level"].is_string() &&
                      json.contains("fields") && json["fields"].is_object() &&
                      json.contains("target") && json["target"].is_string() &&
                      std::next(json.begin(), 2).key() == "fields";
  if (!shaped) return {"unparsable line", line, ""};
  return {json["level"].get<std::string>(), json["fields"], json["target"].get<std::string>()};
}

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

  std::vector<LoggedEvent> events() const {
    std::vector<LoggedEvent> events;
    for (const std::string& line : lines()) events.push_back(parse_logged_event(line));
    return events;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace larkspire::support
