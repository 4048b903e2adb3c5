#include "collectors/system/mounts.h"

#include <algorithm>
#include <array>
#include <unordered_set>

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

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> entries;
  while (!text.empty()) {
    const std::size_t eol = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(std::min(eol + 1, text.size()));
    // ID, parent ID, major:minor, root, mount point, options, optional fields..., "-",
    // type, source, super options.
    std::vector<std::string_view> fields;
    while (!line.empty()) {
      const std::size_t start = line.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const std::size_t end = std::min(line.find(' '), line.size());
      fields.push_back(line.substr(0, end));
      line.remove_prefix(end);
    }
    const auto dash =
        std::find(fields.begin() + std::min<std::size_t>(fields.size(), 6), fields.end(), "-");
    if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 3) continue;
    entries.push_back({.mount_id = std::string(fields[0]),
                       .device_number = std::string(fields[2]),
                       .root = decode_octal_escapes(fields[3]),
                       .mount_point = decode_octal_escapes(fields[4]),
                       .fs_type = decode_octal_escapes(dash[1]),
                       .source = decode_octal_escapes(dash[2])});
  }
  return entries;
}

bool is_disk(const MountEntry& entry) {
  if (std::find(kPseudoTypes.begin(), kPseudoTypes.end(), entry.fs_type) != kPseudoTypes.end()) {
    return false;
  }
  return !under(entry.mount_point, "/proc") && !under(entry.mount_point, "/sys");
}

std::vector<MountEntry> visible_disks(std::vector<MountEntry> entries) {
  // From the last mount back: an entry is hidden when a later one sits on its own path or on
  // one of its ancestors ("/" included).
  std::unordered_set<std::string_view> later;
  std::vector<bool> visible(entries.size());
  for (std::size_t i = entries.size(); i-- > 0;) {
    const std::string_view point = entries[i].mount_point;
    bool hidden = later.contains(point) || later.contains("/");
    for (std::size_t slash = point.find('/', 1); !hidden && slash != std::string_view::npos;
         slash = point.find('/', slash + 1)) {
      hidden = later.contains(point.substr(0, slash));
    }
    visible[i] = !hidden;
    later.insert(point);
  }
  std::vector<MountEntry> disks;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (visible[i] && is_disk(entries[i])) disks.push_back(std::move(entries[i]));
  }
  return disks;
}

}  // namespace larkspire::collectors::system
