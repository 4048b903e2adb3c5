// Whether a directory can be entered, following links (PID 1's root, for one, only by those
// allowed to trace it).
#pragma once

namespace larkspire::sys {

[[nodiscard]] bool can_enter_directory(const char* path);

}  // namespace larkspire::sys
