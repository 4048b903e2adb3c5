// The process environment, read as raw bytes.
#pragma once

#include <optional>
#include <string>

namespace larkspire::sys {

// The variable's bytes, or nothing when it is not set.
std::optional<std::string> env_var(const char* name);

}  // namespace larkspire::sys
