/*
 * Copies names and values out of the process environment, so results do not point into storage a
 * later setenv may change.
 */
#include "sys/env.h"

#include <cstdlib>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace larkspire::sys {

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

std::vector<std::string> env_names(std::string_view prefix) {
  std::vector<std::string> names;
  // environ itself can be null, for example after clearenv.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Without a '=' the whole entry counts as the name.
    const std::string_view name = text.substr(0, text.find('='));
    if (name.substr(0, prefix.size()) == prefix) names.emplace_back(name);
  }
  return names;
}

}  // namespace larkspire::sys
