// Absolute host paths re-based under a root, so fixture trees are read
// through the same code as the live system.
#pragma once

#include <string>
#include <string_view>

namespace larkspire::sys {

// under_root("/", "/proc/stat") is "/proc/stat"; under_root("/tmp/t", "/proc/stat") is
// "/tmp/t/proc/stat".
inline std::string under_root(std::string_view root, std::string_view absolute) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (root == "/" || root.empty()) return std::string(absolute);
  std::string path(root);
  path.append(absolute);
  return path;
}

}  // namespace larkspire::sys
