// The mount table (a /proc/<pid>/mountinfo file) and which of its entries are disks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace larkspire::collectors::system {

struct MountEntry {
  std::string mount_id;       // unique among the mounts that exist at one time
  std::string device_number;  // "major:minor" of the file system
  std::string root;           // the directory of the file system seen at the mount point
  std::string mount_point;    // bytes as the kernel gives them, escapes decoded
  std::string fs_type;
  std::string source;  // the device name, escapes decoded
};

// One entry per well-formed line, in table order (the order the mounts were made);
// "\040"-style escapes are decoded.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// False for pseudo and virtual file systems and for anything mounted under /proc or /sys.
bool is_disk(const MountEntry& entry);

// The entries that are disks as the host sees them, in table order: a mount hidden by a later
// one at the same point or on an ancestor path is left out first, then the pseudo-file-system
// rule is applied to what is visible (so a tmpfs over a disk hides the disk and is itself
// left out).
std::vector<MountEntry> visible_disks(std::vector<MountEntry> entries);

}  // namespace larkspire::collectors::system
