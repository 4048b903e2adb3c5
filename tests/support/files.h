// Whole-file reads and writes for test set-up and checks.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace larkspire::support {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace larkspire::support
