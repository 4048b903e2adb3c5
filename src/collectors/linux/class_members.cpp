#include "collectors/linux/class_members.h"

#include <string_view>

#include "sys/dir_list.h"
#include "sys/file_stamp.h"

namespace larkspire::collectors::linux {
namespace {

// Through our own stat, not std::filesystem: a C++ library built with a 32-bit time_t fails
// to query a file dated after 2038.
bool is_directory(const std::string& path) {
  const auto stamp = sys::file_stamp(path.c_str());
  return stamp && sys::is_directory(*stamp);
}

}  // namespace

base::Result<std::vector<std::string>> list_class_members(const std::string& directory) {
  if (!sys::file_stamp(directory.c_str())) return std::vector<std::string>{};
  std::vector<std::string> found;
  std::string path;
  auto listed = sys::for_each_entry(directory.c_str(), [&](std::string_view name) {
    path.assign(directory);
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    if (is_directory(path)) found.push_back(path);
  });
  if (!listed) return base::fail(std::move(listed.error()).context("failed to read " + directory));
  return found;
}

}  // namespace larkspire::collectors::linux
