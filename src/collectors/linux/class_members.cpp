#include "collectors/linux/class_members.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "sys/dir_list.h"

namespace larkspire::collectors::linux {
namespace {

bool is_directory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

base::Result<std::vector<std::string>> list_class_members(const std::string& directory) {
  std::error_code ec;
  const auto status = std::filesystem::status(directory, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    return std::vector<std::string>{};
  }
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
