// The mount table (/proc/mounts) and which of its entries count as disks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace larkspire::collectors::system {

struct MountEntry {
  std::string device;       // bytes as the kernel gives them, escapes decoded
  std::string mount_point;  // likewise
  std::string fs_type;
};

// One entry per well-formed line, in table order; "\040"-style escapes are decoded.
std::vector<MountEntry> parse_mounts(std::string_view text);

// False for pseudo and virtual file systems and for anything mounted under /proc or /sys.
bool is_disk(const MountEntry& entry);

}  // namespace larkspire::collectors::system
