#include "collectors/system/disk_list.h"

#include <algorithm>

#include "collectors/system/mounts.h"
#include "sys/rooted_path.h"
#include "sys/file_read.h"
#include "sys/fs_stats.h"

namespace larkspire::collectors::system {

DiskList::DiskList(std::string root)
    : root_(std::move(root)), mounts_path_(sys::under_root(root_, "/proc/mounts")) {
  refresh();
}

void DiskList::refresh() {
  disks_.clear();
  const auto text = sys::read_file(mounts_path_.c_str(), buffer_);
  if (!text) return;
  for (MountEntry& entry : parse_mounts(*text)) {
    if (!is_disk(entry)) continue;
    const std::string path = sys::under_root(root_, entry.mount_point);
    const auto stats = sys::fs_stats(path.c_str());
    if (!stats) continue;
    Disk disk{std::move(entry.device), std::move(entry.mount_point), stats->total_bytes,
              stats->available_bytes};
    // A later mount over the same point hides the earlier one; the statistics are the
    // visible one's, so list that point once, with the visible device.
    const auto same = std::find_if(disks_.begin(), disks_.end(), [&disk](const Disk& d) {
      return d.mount_point == disk.mount_point;
    });
    if (same != disks_.end()) {
      *same = std::move(disk);
    } else {
      disks_.push_back(std::move(disk));
    }
  }
}

}  // namespace larkspire::collectors::system
