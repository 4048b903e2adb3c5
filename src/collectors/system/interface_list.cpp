#include "collectors/system/interface_list.h"

#include <algorithm>
#include <optional>

#include "collectors/system/text.h"
#include "sys/dir_list.h"
#include "sys/file_read.h"
#include "sys/rooted_path.h"

namespace larkspire::collectors::system {

InterfaceList::InterfaceList(const std::string& root)
    : net_dir_(sys::under_root(root, "/sys/class/net/")) {
  refresh();
}

void InterfaceList::refresh() {
  interfaces_.clear();
  auto names = sys::list_directory(net_dir_.c_str());
  if (!names) return;
  std::sort(names->begin(), names->end());
  const auto counter = [this](const std::string& name,
                              const char* file) -> std::optional<std::uint64_t> {
    path_.assign(net_dir_).append(name).append("/statistics/").append(file);
    const auto text = sys::read_file(path_.c_str(), buffer_);
    if (!text) return std::nullopt;
    return parse_unsigned(trim_ascii(*text));
  };
  for (std::string& name : *names) {
    const auto rx_bytes = counter(name, "rx_bytes");
    const auto tx_bytes = counter(name, "tx_bytes");
    const auto rx_packets = counter(name, "rx_packets");
    const auto tx_packets = counter(name, "tx_packets");
    if (!rx_bytes || !tx_bytes || !rx_packets || !tx_packets) continue;
    interfaces_.push_back({std::move(name), *rx_bytes, *tx_bytes, *rx_packets, *tx_packets});
  }
}

}  // namespace larkspire::collectors::system
