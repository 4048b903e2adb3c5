#include "collectors/system/mounts.h"

#include <algorithm>
#include <array>

namespace larkspire::collectors::system {
namespace {

// Kernel interfaces, memory-backed and image file systems: none of them is storage an
// operator watches for space. autofs is here too because asking it for its size would
// trigger the mount.
constexpr auto kPseudoTypes = std::to_array<std::string_view>(
    {"autofs",     "binfmt_misc", "bpf",      "cgroup",     "cgroup2", "configfs",  "debugfs",
     "devpts",     "devtmpfs",    "efivarfs", "fuse.lxcfs", "fusectl", "hugetlbfs", "mqueue",
     "nfsd",       "nsfs",        "proc",     "pstore",     "ramfs",   "rootfs",    "rpc_pipefs",
     "securityfs", "selinuxfs",   "squashfs", "sysfs",      "tmpfs",   "tracefs"});

std::string decode_octal_escapes(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

bool under(std::string_view path, std::string_view dir) {
  return path == dir ||
         (path.starts_with(dir) && path.size() > dir.size() && path[dir.size()] == '/');
}

}  // namespace

std::vector<MountEntry> parse_mounts(std::string_view text) {
  std::vector<MountEntry> entries;
  while (!text.empty()) {
    const std::size_t eol = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(std::min(eol + 1, text.size()));
    std::string_view fields[3];
    std::size_t count = 0;
    while (count < 3) {
      const std::size_t start = line.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
      fields[count++] = line.substr(0, end);
      line.remove_prefix(end);
    }
    if (count < 3) continue;
    entries.push_back(
        {decode_octal_escapes(fields[0]), decode_octal_escapes(fields[1]), std::string(fields[2])});
  }
  return entries;
}

bool is_disk(const MountEntry& entry) {
  if (std::find(kPseudoTypes.begin(), kPseudoTypes.end(), entry.fs_type) != kPseudoTypes.end()) {
    return false;
  }
  return !under(entry.mount_point, "/proc") && !under(entry.mount_point, "/sys");
}

}  // namespace larkspire::collectors::system
