// Finds an installed program on PATH, for tests that drive system tools.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace larkspire::support {

// Returns the first match in PATH order; it must be a regular file, symlinks followed, but its
// execute permission is not checked.
inline std::optional<std::filesystem::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    // The last entry has no colon, so npos is clamped to the size: "/a:/b" gives ends 2 and 5,
    // then start 6 stops the loop.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace larkspire::support
