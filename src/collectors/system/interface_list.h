// The "interface list" handle: network interfaces with the kernel's cumulative counters
// from /sys/class/net/<name>/statistics.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sys/read_buffer.h"

namespace larkspire::collectors::system {

struct NetworkInterface {
  std::string name;  // bytes as the kernel gives them
  std::uint64_t received_bytes = 0;
  std::uint64_t transmitted_bytes = 0;
  std::uint64_t received_packets = 0;
  std::uint64_t transmitted_packets = 0;
};

class InterfaceList {
 public:
  explicit InterfaceList(const std::string& root = "/");  // takes the first reading

  // Lists the interfaces again, sorted by name; one whose counters cannot all be read is
  // left out.
  void refresh();

  [[nodiscard]] const std::vector<NetworkInterface>& interfaces() const { return interfaces_; }

 private:
  std::string net_dir_;
  std::string path_;
  sys::ReadBuffer buffer_;
  std::vector<NetworkInterface> interfaces_;
};

}  // namespace larkspire::collectors::system
