// Whether a path can be reached: that it exists, and whether a directory can be entered,
// following links (PID 1's root, for one, only by those allowed to trace it).
#pragma once

#include <filesystem>

namespace larkspire::sys {

// True when the path's metadata can be queried (stat(2), following symbolic links).
bool path_exists(const std::filesystem::path& path);

[[nodiscard]] bool can_enter_directory(const char* path);

}  // namespace larkspire::sys
