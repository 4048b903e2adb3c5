// The interface list on fixture trees: counters read anew at every reading through the
// files it keeps open, interfaces coming and going, and the bound on files kept open.
#include "collectors/system/interface_list.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/find_program.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"
#include "sys/child_process.h"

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

// Names swapped between two interfaces: each name's counters are those of the device that now
// bears it, not of the files kept for the device that bore it before.
TEST(InterfaceListTest, CountersFollowSwappedNames) {
  support::TempDir root;
  write_counters(root.path(), "va", 100);
  write_counters(root.path(), "vb", 500);
  InterfaceList list(root.string());
  EXPECT_EQ(readings(list), (std::vector<std::string>{"va:100", "vb:500"}));

  const fs::path net = root.path() / "sys/class/net";
  fs::rename(net / "va", net / "vt");
  fs::rename(net / "vb", net / "va");
  fs::rename(net / "vt", net / "vb");
  list.refresh();
  EXPECT_EQ(readings(list), (std::vector<std::string>{"va:500", "vb:100"}));
  EXPECT_EQ(support::descriptors_under(net), 8);
}

// Runs ip (iproute2) in the calling thread's network namespace: empty when it succeeded,
// otherwise what went wrong.
std::string run_ip(const fs::path& ip, const std::vector<std::string>& args) {
  const auto run = sys::run_child(
      ip.string(), args,
      sys::ChildOptions{.timeout = std::chrono::seconds(10), .capture_stderr = true});
  std::string command = "ip";
  for (const std::string& arg : args) command += " " + arg;
  if (!run) return command + ": could not be run";
  if (run->exit_code != 0) return command + ": " + run->err;
  return {};
}

// Sends `count` broadcast Ethernet frames of a local experimental type out of `name`.
std::string send_frames(const std::string& name, int count) {
  const unsigned index = ::if_nametoindex(name.c_str());
  if (index == 0) return "no interface " + name;
  const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("packet socket: ") + std::strerror(errno);
  std::array<unsigned char, 60> frame{};
  for (std::size_t i = 0; i < 6; ++i) frame[i] = 0xff;
  frame[6] = 0x02;
  frame[11] = 0x01;
  frame[12] = 0x88;  // EtherType 0x88b5: local experimental
  frame[13] = 0xb5;
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = static_cast<int>(index);
  to.sll_halen = 6;
  std::string error;
  for (int i = 0; i < count && error.empty(); ++i) {
    if (::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof(to)) != static_cast<ssize_t>(frame.size())) {
      error = std::string("sendto: ") + std::strerror(errno);
    }
  }
  ::close(fd);
  return error;
}

std::map<std::string, NetworkInterface> by_name(const InterfaceList& list) {
  std::map<std::string, NetworkInterface> out;
  for (const NetworkInterface& i : list.interfaces()) out[i.name] = i;
  return out;
}

// A real veth pair in a private network namespace, seen through a sysfs mounted for it: va
// sends 1,000 frames to vb, then the two names are swapped.
TEST(InterfaceListTest, CountersFollowAVethPairWhoseNamesAreSwapped) {
  std::optional<fs::path> ip = support::find_program("ip");
  for (const char* fixed : {"/usr/sbin/ip", "/sbin/ip"}) {
    if (!ip && fs::exists(fixed)) ip = fixed;
  }
  if (!ip) GTEST_SKIP() << "ip (iproute2) is not installed";
  support::TempDir root;
  fs::create_directory(root.path() / "sys");
  std::string skipped;
  // The namespaces are the thread's own; they end with it, and the veth pair with them.
  std::thread([&] {
    std::string why_not;
    auto mounts = support::PrivateMounts::enter(why_not);
    if (!mounts) {
      skipped = why_not;
      return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = std::string("cannot make a private network namespace: ") + std::strerror(errno);
      return;
    }
    try {
      mounts->sysfs(root.path() / "sys");
    } catch (const std::exception& e) {
      skipped = e.what();
      return;
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"link", "add", "va", "type", "veth", "peer", "name", "vb"},
          {"link", "set", "va", "up"},
          {"link", "set", "vb", "up"}}) {
      skipped = run_ip(*ip, args);
      if (!skipped.empty()) return;
    }
    // Frames go out only once the kernel's link watch has found the carrier: until then the
    // device drops them uncounted, and that work may wait up to a second on a busy host.
    const auto operational = [&](const char* name) {
      return support::read_file(root.path() / "sys/class/net" / name / "operstate") == "up\n";
    };
    for (int i = 0; i < 500 && !(operational("va") && operational("vb")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(operational("va") && operational("vb"));
    InterfaceList list(root.string());
    ASSERT_EQ(send_frames("va", 1000), "");
    list.refresh();
    auto seen = by_name(list);
    ASSERT_TRUE(seen.contains("va") && seen.contains("vb"));
    EXPECT_GE(seen["va"].transmitted_packets, 1000U);
    EXPECT_GE(seen["vb"].received_packets, 1000U);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"link", "set", "va", "down"},
          {"link", "set", "vb", "down"},
          {"link", "set", "va", "name", "vt"},
          {"link", "set", "vb", "name", "va"},
          {"link", "set", "vt", "name", "vb"}}) {
      ASSERT_EQ(run_ip(*ip, args), "");
    }
    list.refresh();
    seen = by_name(list);
    ASSERT_TRUE(seen.contains("va") && seen.contains("vb"));
    EXPECT_GE(seen["vb"].transmitted_packets, 1000U) << "the sender is called vb now";
    EXPECT_LT(seen["va"].transmitted_packets, 1000U);
    EXPECT_GE(seen["va"].received_packets, 1000U);
  }).join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace larkspire::collectors::system
