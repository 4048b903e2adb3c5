#include "actions/utility_path.h"

#include <filesystem>
#include <system_error>

namespace larkspire::actions {

base::Result<std::string> choose_utility(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    std::error_code ignored;
    if (std::filesystem::is_regular_file(candidate, ignored)) {
      return candidate;
    }
  }
  return base::fail("required system utility is unavailable");
}

}  // namespace larkspire::actions
