// The "disk list" handle: mounted file systems that are real storage, with their space.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sys/read_buffer.h"

namespace larkspire::collectors::system {

struct Disk {
  std::string device;       // bytes as in the mount table
  std::string mount_point;  // likewise
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

class DiskList {
 public:
  explicit DiskList(std::string root = "/");  // takes the first reading

  // Reads the mount table again: unmounted file systems drop out, new ones come in, space
  // figures are renewed. A file system whose statistics cannot be read is left out.
  void refresh();

  [[nodiscard]] const std::vector<Disk>& disks() const { return disks_; }

 private:
  std::string root_;
  std::string mounts_path_;
  sys::ReadBuffer buffer_;
  std::vector<Disk> disks_;
};

}  // namespace larkspire::collectors::system
