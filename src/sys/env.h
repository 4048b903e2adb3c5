// The process environment, read as raw bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::sys {

// The variable's bytes, or nothing when it is not set.
std::optional<std::string> env_var(const char* name);

// The names of the variables that begin with `prefix`, in the environment's order.
std::vector<std::string> env_names(std::string_view prefix);

}  // namespace larkspire::sys
