// Sets and unsets environment variables for one test and puts the old values back after it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace larkspire::support {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);

  // First-seen values, restored in reverse order.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace larkspire::support
