// The agent's log lines as events, the one way tests read them: parsed, then compared by level,
// name, fields and target rather than matched as text.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::support {

// What a test compares of a logged line: its level, its fields in their order, its target.
// The line's own shape (member order, timestamp format) is the log module's test.
struct LoggedEvent {
  std::string level;
  nlohmann::ordered_json fields;
  std::string target = "larkspire_agent";
  std::string timestamp{};  // when it was logged, for tests that measure time; never compared

  // The event's name, its "message" field; empty when it has none.
  [[nodiscard]] std::string name() const;
  // A field's value; null when the event has no field of that name.
  const nlohmann::ordered_json& operator[](const std::string& field) const;
  // The names of its fields, in their order.
  [[nodiscard]] std::vector<std::string> field_names() const;
  // A field as text: a string as it is, any other value as JSON.
  [[nodiscard]] std::string text(const std::string& field) const;
  // Whether the fields hold every member of `subset` with the same value.
  [[nodiscard]] bool holds(const nlohmann::ordered_json& subset) const;

  bool operator==(const LoggedEvent& other) const {
    return level == other.level && fields == other.fields && target == other.target;
  }
  friend std::ostream& operator<<(std::ostream& out, const LoggedEvent& e) {
    return out << e.level << " " << e.fields.dump() << " " << e.target;
  }
};

// A line that is not an object of exactly timestamp, level, fields and target, in that order,
// becomes an event of level "unparsable line" holding the line, so the comparison shows it.
LoggedEvent parse_logged_event(const std::string& line);

std::vector<LoggedEvent> parse_logged_events(const std::vector<std::string>& lines);

// The events named `name` whose fields hold `subset`, in the order they were logged.
std::vector<LoggedEvent> events_named(
    const std::vector<std::string>& lines, std::string_view name,
    const nlohmann::ordered_json& subset = nlohmann::ordered_json::object());

// The first event named `name` whose fields hold `subset`; nothing when there is none.
std::optional<LoggedEvent> find_event(
    const std::vector<std::string>& lines, std::string_view name,
    const nlohmann::ordered_json& subset = nlohmann::ordered_json::object());

// How many events are named `name` with fields that hold `subset`.
std::size_t count_events(const std::vector<std::string>& lines, std::string_view name,
                         const nlohmann::ordered_json& subset = nlohmann::ordered_json::object());

}  // namespace larkspire::support
