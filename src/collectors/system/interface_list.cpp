/*
 * Turns the network directory under a root into a sorted list of interfaces with their counters.
 * The constructor fixes the path and calls refresh(), which lists the directory, reads the
 * interfaces through read_counters() and rebuilds interfaces_. Open files travel between readings
 * in kept_: a pass moves the ones still valid into a new map, and whatever stays behind is closed
 * when that map replaces the old one.
 */
#include "collectors/system/interface_list.h"

#include <algorithm>

#include "collectors/system/text.h"
#include "sys/dir_list.h"
#include "sys/rooted_path.h"

namespace larkspire::collectors::system {

InterfaceList::InterfaceList(const std::string& root)
    : net_dir_(sys::under_root(root, "/sys/class/net/")) {
  refresh();
}

InterfaceList::CounterFiles InterfaceList::counter_files(const std::string& name) const {
  const std::string dir = net_dir_ + name + "/statistics/";
  return {sys::KeptFile(dir + "rx_bytes"), sys::KeptFile(dir + "tx_bytes"),
          sys::KeptFile(dir + "rx_packets"), sys::KeptFile(dir + "tx_packets")};
}

bool InterfaceList::read_counters(CounterFiles& files, NetworkInterface& out) {
  // Same order as the files in counter_files(); changing one without the other would swap counters
  // silently.
  std::uint64_t* const targets[] = {&out.received_bytes, &out.transmitted_bytes,
                                    &out.received_packets, &out.transmitted_packets};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto text = files[i].read(buffer_);
    if (!text) return false;
    const auto value = parse_unsigned(trim_ascii(*text));
    if (!value) return false;
    *targets[i] = *value;
  }
  return true;
}

void InterfaceList::refresh() {
  interfaces_.clear();
  auto entries = sys::list_directory_entries(net_dir_.c_str());
  if (!entries) {
    kept_.clear();
    return;
  }
  std::sort(entries->begin(), entries->end(),
            [](const sys::DirEntry& a, const sys::DirEntry& b) { return a.name < b.name; });
  // Filled in name order, so a new interface that sorts first can push the 32nd kept one past the
  // limit, and its files close.
  std::map<std::string, Kept> still_kept;
  for (sys::DirEntry& entry : *entries) {
    std::string& name = entry.name;
    NetworkInterface reading;
    bool complete = false;
    if (still_kept.size() < kMaxKeptInterfaces) {
      auto node = kept_.extract(name);
      // Renamed devices: the name stands for another device now, whose files are other files.
      if (!node.empty() && node.mapped().inode != entry.inode) node = {};
      Kept& kept =
          node.empty()
              ? still_kept.emplace(name, Kept{entry.inode, counter_files(name)}).first->second
              : still_kept.insert(std::move(node)).position->second;
      // An interface whose counters fail to read still holds its slot and files; it is just
      // missing from the list.
      complete = read_counters(kept.files, reading);
    } else {
      CounterFiles once = counter_files(name);  // closed at the end of this reading
      complete = read_counters(once, reading);
    }
    if (!complete) continue;
    // Moved only now, since the lookup and the paths above need the name.
    reading.name = std::move(name);
    interfaces_.push_back(std::move(reading));
  }
  kept_ = std::move(still_kept);  // closes the files of interfaces no longer listed
}

}  // namespace larkspire::collectors::system
