/*
 * Turns JSON log lines into events and searches them by name and by a subset of fields. Each
 * search parses its lines afresh through parse_logged_event, then filters with name() and holds().
 * A malformed line still yields an event, but its fields are a JSON string instead of an object,
 * and the accessors test for that before they look anything up.
 */
#include "support/logged_event.h"

#include <iterator>

namespace larkspire::support {

std::string LoggedEvent::name() const {
  const auto& message = (*this)["message"];
  return message.is_string() ? message.get<std::string>() : std::string();
}

const nlohmann::ordered_json& LoggedEvent::operator[](const std::string& field) const {
  // Static because the function returns a reference: an absent field must refer to something that
  // outlives the call. A found field refers into this event, so that reference lasts only as long
  // as the event's fields stay unchanged.
  static const nlohmann::ordered_json kAbsent;
  if (!fields.is_object()) return kAbsent;
  const auto found = fields.find(field);
  return found == fields.end() ? kAbsent : *found;
}

std::vector<std::string> LoggedEvent::field_names() const {
  std::vector<std::string> names;
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) names.push_back(key);
  }
  return names;
}

std::string LoggedEvent::text(const std::string& field) const {
  const auto& value = (*this)[field];
  // An absent field reads as null and so comes out as "null", the same text as a field holding the
  // string "null".
  return value.is_string() ? value.get<std::string>() : value.dump();
}

bool LoggedEvent::holds(const nlohmann::ordered_json& subset) const {
  // Keeps an unparsable line out of every search, even one for an empty name, which its own empty
  // name() would match.
  if (!fields.is_object()) return false;
  for (const auto& [key, value] : subset.items()) {
    const auto found = fields.find(key);
    // Extra fields don't matter: {"count":3} is held by {"message":"x","count":3}, but not by
    // {"count":"3"}. An empty subset is held by any object.
    if (found == fields.end() || *found != value) return false;
  }
  return true;
}

LoggedEvent parse_logged_event(const std::string& line) {
  // With exceptions off, a syntax error gives a discarded value, which is_object() below turns
  // down.
  const auto json = nlohmann::ordered_json::parse(line, nullptr, false);
  // The size test comes before begin() and next() are used, and together with the four required
  // names it rules out extra members. The const lookups by key need contains() first, since they
  // may not be used on a missing key.
  const bool shaped = json.is_object() && json.size() == 4 && json.begin().key() == "timestamp" &&
                      json.begin()->is_string() && json.contains("level") &&
                      json["level"].is_string() && json.contains("fields") &&
                      json["fields"].is_object() && json.contains("target") &&
                      json["target"].is_string() && std::next(json.begin(), 2).key() == "fields";
  if (!shaped) return {"unparsable line", line, ""};
  return {json["level"].get<std::string>(), json["fields"], json["target"].get<std::string>(),
          json["timestamp"].get<std::string>()};
}

std::vector<LoggedEvent> parse_logged_events(const std::vector<std::string>& lines) {
  std::vector<LoggedEvent> events;
  events.reserve(lines.size());
  for (const std::string& line : lines) events.push_back(parse_logged_event(line));
  return events;
}

std::vector<LoggedEvent> events_named(const std::vector<std::string>& lines, std::string_view name,
                                      const nlohmann::ordered_json& subset) {
  std::vector<LoggedEvent> out;
  for (const std::string& line : lines) {
    LoggedEvent event = parse_logged_event(line);
    if (event.name() == name && event.holds(subset)) out.push_back(std::move(event));
  }
  return out;
}

std::optional<LoggedEvent> find_event(const std::vector<std::string>& lines, std::string_view name,
                                      const nlohmann::ordered_json& subset) {
  for (const std::string& line : lines) {
    LoggedEvent event = parse_logged_event(line);
    if (event.name() == name && event.holds(subset)) return event;
  }
  return std::nullopt;
}

std::size_t count_events(const std::vector<std::string>& lines, std::string_view name,
                         const nlohmann::ordered_json& subset) {
  return events_named(lines, name, subset).size();
}

}  // namespace larkspire::support
