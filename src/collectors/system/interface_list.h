// The "interface list" handle: network interfaces with the kernel's cumulative counters
// from /sys/class/net/<name>/statistics.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sys/kept_file.h"
#include "sys/read_buffer.h"

namespace larkspire::collectors::system {

struct NetworkInterface {
  std::string name;  // bytes as the kernel gives them
  std::uint64_t received_bytes = 0;
  std::uint64_t transmitted_bytes = 0;
  std::uint64_t received_packets = 0;
  std::uint64_t transmitted_packets = 0;
};

// Interfaces whose four counter files stay open between readings (the first ones by name);
// the files of any others are opened anew at each reading, so a host with thousands of
// virtual interfaces does not hold thousands of descriptors.
inline constexpr std::size_t kMaxKeptInterfaces = 32;

class InterfaceList {
 public:
  explicit InterfaceList(const std::string& root = "/");  // takes the first reading

  // Lists the interfaces again, sorted by name; one whose counters cannot all be read is
  // left out. The counter files of an interface that is no longer listed are closed, and so
  // are those of a name that now stands for another device (interfaces are renamed at boot
  // and by container runtimes): its files are opened anew.
  void refresh();

  [[nodiscard]] const std::vector<NetworkInterface>& interfaces() const { return interfaces_; }

 private:
  // rx_bytes, tx_bytes, rx_packets, tx_packets.
  using CounterFiles = std::array<sys::KeptFile, 4>;
  // Files kept for a name, with the inode number the listing gave that name when they were
  // opened: the listing's entry moves with its device when the device is renamed.
  struct Kept {
    std::uint64_t inode = 0;
    CounterFiles files;
  };

  CounterFiles counter_files(const std::string& name) const;
  bool read_counters(CounterFiles& files, NetworkInterface& out);

  std::string net_dir_;
  sys::ReadBuffer buffer_;
  std::vector<NetworkInterface> interfaces_;
  std::map<std::string, Kept> kept_;
};

}  // namespace larkspire::collectors::system
