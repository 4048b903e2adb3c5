/*
 * Hands the candidates to the shared file lookup and turns finding none into an error callers can
 * pass on.
 */
#include "actions/utility_path.h"

#include "sys/tool_lookup.h"

namespace larkspire::actions {

base::Result<std::string> choose_utility(const std::vector<std::string>& candidates) {
  auto found = sys::first_regular_file(candidates);
  if (!found) return base::fail("required system utility is unavailable");
  return std::move(*found);
}

}  // namespace larkspire::actions
