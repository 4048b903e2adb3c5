// The mount table (a /proc/<pid>/mountinfo file) and which of its entries are disks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::collectors::system {

struct MountEntry {
  std::string mount_id;       // unique among the mounts that exist at one time
  std::string parent_id;      // the mount this one sits on
  std::string mount_point;    // bytes as the kernel gives them, escapes decoded
  std::string fs_type;
  std::string source;  // the device name, escapes decoded
};

// One line of the table (without its line feed); nothing when it is not well formed.
// "\040"-style escapes are decoded. Only the fields above are kept: a node's table has
// thousands of lines, read every pass.
std::optional<MountEntry> parse_mountinfo_line(std::string_view line);

// One entry per well-formed line, in table order.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// False for pseudo and virtual file systems and for anything mounted under /proc or /sys.
bool is_disk(const MountEntry& entry);

// The entries that are disks as the host sees them, in table order. Hidden mounts are left out
// first: one covered by a mount on top of it (at the same point), one below a sibling mounted
// later on an ancestor path (same parent), and everything on a hidden mount. Then the
// pseudo-file-system rule applies to what is visible, so a tmpfs over a disk hides the disk and
// is itself left out. The table's order is not the order of mounting (a moved root comes after
// mounts made on it), so this goes by the parent relation.
std::vector<MountEntry> visible_disks(std::vector<MountEntry> entries);

}  // namespace larkspire::collectors::system
