// The interface list on fixture trees: counters read anew at every reading through the
// files it keeps open, interfaces coming and going, and the bound on files kept open.
#include "collectors/system/interface_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace larkspire::collectors::system {
namespace {

namespace fs = std::filesystem;

void write_counters(const fs::path& root, const std::string& name, std::uint64_t base) {
  const fs::path dir = root / "sys/class/net" / name / "statistics";
  support::write_file(dir / "rx_bytes", std::to_string(base) + "\n");
  support::write_file(dir / "tx_bytes", std::to_string(base + 1) + "\n");
  support::write_file(dir / "rx_packets", std::to_string(base + 2) + "\n");
  support::write_file(dir / "tx_packets", std::to_string(base + 3) + "\n");
}

// name:rx_bytes for every listed interface, the other three checked against it.
std::vector<std::string> readings(const InterfaceList& list) {
  std::vector<std::string> out;
  for (const NetworkInterface& i : list.interfaces()) {
    EXPECT_EQ(i.transmitted_bytes, i.received_bytes + 1) << i.name;
    EXPECT_EQ(i.received_packets, i.received_bytes + 2) << i.name;
    EXPECT_EQ(i.transmitted_packets, i.received_bytes + 3) << i.name;
    out.push_back(i.name + ":" + std::to_string(i.received_bytes));
  }
  return out;
}

TEST(InterfaceListTest, CountersAreReadAnewAsInterfacesComeAndGo) {
  support::TempDir root;
  write_counters(root.path(), "eth0", 100);
  write_counters(root.path(), "lo", 5);
  InterfaceList list(root.string());
  EXPECT_EQ(readings(list), (std::vector<std::string>{"eth0:100", "lo:5"}));
  const fs::path net = root.path() / "sys/class/net";
  EXPECT_EQ(support::descriptors_under(net), 8);

  write_counters(root.path(), "eth0", 200);
  write_counters(root.path(), "wlan0", 7);
  fs::remove_all(net / "lo");
  list.refresh();
  EXPECT_EQ(readings(list), (std::vector<std::string>{"eth0:200", "wlan0:7"}));
  EXPECT_EQ(support::descriptors_under(net), 8);  // lo's files closed

  // One counter not a number: the interface is left out until it can be read again.
  support::write_file(net / "wlan0/statistics/tx_packets", "-\n");
  list.refresh();
  EXPECT_EQ(readings(list), (std::vector<std::string>{"eth0:200"}));
  write_counters(root.path(), "wlan0", 9);
  list.refresh();
  EXPECT_EQ(readings(list), (std::vector<std::string>{"eth0:200", "wlan0:9"}));

  fs::remove_all(net);
  list.refresh();
  EXPECT_TRUE(list.interfaces().empty());
  EXPECT_EQ(support::descriptors_under(root.path()), 0);
}

TEST(InterfaceListTest, FilesOfTheFirst32InterfacesStayOpenAndEveryOneIsRead) {
  support::TempDir root;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("veth" + std::to_string(100 + i));
  for (const std::string& name : names) write_counters(root.path(), name, 1);
  InterfaceList list(root.string());
  const fs::path net = root.path() / "sys/class/net";
  EXPECT_EQ(list.interfaces().size(), 40U);
  EXPECT_EQ(support::descriptors_under(net), 32 * 4);

  std::vector<std::string> expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    write_counters(root.path(), names[i], 10 + i);
    expected.push_back(names[i] + ":" + std::to_string(10 + i));
  }
  list.refresh();
  EXPECT_EQ(readings(list), expected);
  EXPECT_EQ(support::descriptors_under(net), 32 * 4);
}

}  // namespace
}  // namespace larkspire::collectors::system
