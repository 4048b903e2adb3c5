// Choosing a system utility from its fixed candidate paths (the rule and its reason are in
// sys/tool_lookup.h).
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace larkspire::actions {

// The first candidate that exists as a regular file, following symbolic links; otherwise
// "required system utility is unavailable".
base::Result<std::string> choose_utility(const std::vector<std::string>& candidates);

}  // namespace larkspire::actions
