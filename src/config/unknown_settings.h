// Misspelt settings: a LARKSPIRE_* variable that the agent does not read changes nothing, so
// it is named at start (and by --check) rather than ignored in silence.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::config {

struct UnknownSetting {
  std::string name;
  std::optional<std::string> closest;  // a known variable within two edits, when there is one
};

// The variables the agent reads: the fourteen settings and LARKSPIRE_LOG.
const std::vector<std::string_view>& known_setting_names();

// Of `names`, those that begin with LARKSPIRE_ and are not known, in their order.
std::vector<UnknownSetting> unknown_settings(const std::vector<std::string>& names);

// Logs WARN "unknown_setting" (fields "variable" and, when there is one, "closest_known")
// for each unknown LARKSPIRE_* variable of the process environment.
void warn_unknown_settings();

// Edits (insert, delete or replace one character) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace larkspire::config
