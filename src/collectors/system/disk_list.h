// The "disk list" handle: mounted file systems that are real storage, with their space.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sys/fs_stats_query.h"
#include "sys/read_buffer.h"

namespace larkspire::collectors::system {

struct Disk {
  std::string device;       // bytes as in the mount table
  std::string mount_point;  // likewise
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

// How long one reading waits for the size queries of all mounts together.
inline constexpr std::chrono::milliseconds kSizeQueryDeadline{1500};

class DiskList {
 public:
  // Takes the first reading. `size` and `deadline` are test seams.
  explicit DiskList(std::string root = "/", sys::FsStatsFunction size = sys::fs_stats,
                    std::chrono::milliseconds deadline = kSizeQueryDeadline);

  // Reads the mount table again: unmounted file systems drop out, new ones come in, space
  // figures are renewed. A file system whose statistics cannot be read is left out, and so is
  // one whose size query misses the deadline: that mount is stuck (logged once) and is not
  // queried again until its earlier call has returned; it comes back, logged once, when a
  // query answers in time again.
  void refresh();

  [[nodiscard]] const std::vector<Disk>& disks() const { return disks_; }

 private:
  std::string root_;
  std::string mounts_path_;
  sys::FsStatsFunction size_;
  std::chrono::milliseconds deadline_;
  sys::ReadBuffer buffer_;
  std::vector<Disk> disks_;
  // Stuck mounts by mount point, each with the call that has not answered in time.
  std::map<std::string, std::shared_ptr<sys::FsStatsQuery>> stuck_;
};

}  // namespace larkspire::collectors::system
