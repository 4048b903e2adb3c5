#include "collectors/system/mounts.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <utility>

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
                       .parent_id = std::string(fields[1]),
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
  const std::size_t n = entries.size();
  std::unordered_map<std::string_view, std::size_t> by_id;
  // Mount points of each parent's children: (parent ID, point) -> the last such child.
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> children;
  for (std::size_t i = 0; i < n; ++i) {
    by_id.emplace(entries[i].mount_id, i);
    children[{entries[i].parent_id, entries[i].mount_point}] = i;
  }
  const auto own_hiding = [&](std::size_t i) {
    const MountEntry& m = entries[i];
    // Something mounted on top of it, at its own point.
    if (children.contains({m.mount_id, m.mount_point})) return true;
    // A sibling at the same point listed later, or at an ancestor path.
    const auto same = children.find({m.parent_id, m.mount_point});
    if (same != children.end() && same->second != i) return true;
    const std::string_view point = m.mount_point;
    if (point != "/" && children.contains({m.parent_id, "/"})) return true;
    for (std::size_t slash = point.find('/', 1); slash != std::string_view::npos;
         slash = point.find('/', slash + 1)) {
      if (children.contains({m.parent_id, point.substr(0, slash)})) return true;
    }
    return false;
  };
  // 0 unknown, 1 visible, 2 hidden; a mount on a hidden mount is hidden.
  std::vector<int> state(n, 0);
  std::vector<std::size_t> chain;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t at = i;
    chain.clear();
    int verdict = 1;
    while (state[at] == 0) {
      if (own_hiding(at)) {
        verdict = 2;
        break;
      }
      chain.push_back(at);
      state[at] = 3;  // on the current walk: a loop in the table ends it
      const auto parent = by_id.find(entries[at].parent_id);
      if (parent == by_id.end() || parent->second == at) break;
      at = parent->second;
    }
    if (verdict == 1 && (state[at] == 2)) verdict = 2;
    state[at] = state[at] == 3 || state[at] == 0 ? verdict : state[at];
    for (const std::size_t c : chain) state[c] = verdict;
  }
  std::vector<MountEntry> disks;
  for (std::size_t i = 0; i < n; ++i) {
    if (state[i] == 1 && is_disk(entries[i])) disks.push_back(std::move(entries[i]));
  }
  return disks;
}

}  // namespace larkspire::collectors::system
