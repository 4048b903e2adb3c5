/*
 * Changes process-wide environment variables and undoes that on destruction. Both set() and
 * unset() call remember() before touching a variable, since afterwards its old value is lost.
 */
#include "support/scoped_env.h"

#include <algorithm>
#include <cstdlib>

namespace larkspire::support {

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  unsetenv(name.c_str());
}

void ScopedEnv::remember(const std::string& name) {
  // Only the first value counts: after setting A to 1 and then 2, the value from before both
  // returns.
  const bool known = std::any_of(saved_.begin(), saved_.end(),
                                 [&](const auto& entry) { return entry.first == name; });
  if (known) {
    return;
  }
  const char* value = std::getenv(name.c_str());
  saved_.emplace_back(name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
}

}  // namespace larkspire::support
