// Whole-file reads and writes for test set-up and checks.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace larkspire::support {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the file's content, creating the directories above it first (fixture trees are
// written leaf by leaf).
inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Writes an executable /bin/sh script (mode 0750) whose body is `body`: the one way tests make
// a stand-in for a tool.
inline void write_script(const std::filesystem::path& path, std::string_view body) {
  std::string script = "#!/bin/sh\n";
  script.append(body);
  script.push_back('\n');
  write_file(path, script);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

// How many of this process's descriptors are open on files under `dir`.
inline int descriptors_under(const std::filesystem::path& dir) {
  const std::string prefix = dir.string() + "/";
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with(prefix)) ++count;
  }
  return count;
}

}  // namespace larkspire::support
