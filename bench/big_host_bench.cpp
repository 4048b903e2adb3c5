// One dimension of a big host, built in private namespaces of this process as the tests build
// them, and the pass that reads it measured against its read-only floor (the same reads with
// nothing else):
//   big_host_bench mounts N      N bind mounts of directories of a loop-mounted ext4 image,
//                                with pod-like paths (size queries in the helper process)
//   big_host_bench interfaces N  N veth devices (N/2 pairs) in a private network namespace
//   big_host_bench processes N   the generated /proc tree of N processes
//   big_host_bench containers N  a fake docker printing N containers as the real one does
//   big_host_bench units N       a fake systemctl printing N service units
//   big_host_bench sensors N     N temperature sensors, 50 to a chip (fixture files)
// Prints one line: "<dimension> items=<listed> pass_us=... floor_us=... ratio=...
// pass_us_per_item=... batch_bytes=... peak_rss_kib=... descriptors=...". CPU time is the
// process's and its reaped children's (the tools, the size helper), per pass, after one pass
// to warm up. Root only for mounts and interfaces.
#include <sched.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "collectors/linux/linux_collector.h"
#include "collectors/module_keys.h"
#include "collectors/system/disk_list.h"
#include "collectors/system/interface_list.h"
#include "collectors/system/sensor_list.h"
#include "collectors/system/system_collector.h"
#include "collectors/system/system_sections.h"
#include "collectors/linux/tool_runner.h"
#include "model/telemetry_json.h"
#include "support/fake_tools.h"
#include "support/private_mounts.h"
#include "support/proc_tree_builder.h"
#include "sys/dir_list.h"
#include "sys/file_read.h"
#include "sys/fs_stats.h"
#include "sys/line_read.h"
#include "sys/link_read.h"
#include "sys/rooted_path.h"

namespace {

namespace fs = std::filesystem;
namespace system_ns = larkspire::collectors::system;
using larkspire::model::CollectorOutput;
using larkspire::sys::ReadBuffer;

constexpr int kPasses = 10;

double cpu_seconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// CPU microseconds per call of `pass`, after one call to warm up.
double per_pass_us(const std::function<void()>& pass) {
  pass();
  const double before = cpu_seconds();
  for (int i = 0; i < kPasses; ++i) pass();
  return (cpu_seconds() - before) * 1e6 / kPasses;
}

std::size_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) return std::stoul(line.substr(std::string(key).size()));
  }
  return 0;
}

std::size_t descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the listing's own
}

std::size_t batch_bytes(CollectorOutput out) {
  larkspire::model::TelemetryBatch batch;
  batch.sequence_number = 1;
  batch.metrics = std::move(out.metrics);
  batch.snapshots = std::move(out.snapshots);
  return larkspire::model::write_json(batch).size();
}

void run(const std::string& program, const std::string& args) {
  const std::string command = program + " " + args + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

struct Figures {
  std::size_t items = 0;
  double pass_us = 0;
  double floor_us = 0;
  std::size_t bytes = 0;
  std::size_t fds = 0;
};

// Read whole, nothing parsed: every file's bytes.
std::size_t read_whole(const std::string& path, ReadBuffer& buffer) {
  const auto text = larkspire::sys::read_file(path.c_str(), buffer);
  return text ? text->size() : 0;
}

Figures mounts(int count, const fs::path& dir) {
  std::string why_not;
  const auto private_mounts = larkspire::support::PrivateMounts::enter(why_not);
  if (!private_mounts) throw std::runtime_error(why_not);
  const fs::path image = dir / "disk.img";
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  run("truncate", "-s 256M " + image.string());
  run("mkfs.ext4", "-q -N 20000 " + image.string());
  run("mount", "-o loop " + image.string() + " " + disk.string());
  for (int i = 0; i < count; ++i) {
    const std::string pod = "0b6c1b9e-" + std::to_string(1000 + i / 5) + "-4000-8000-" +
                            std::to_string(100000000000 + i / 5);
    const fs::path volume = disk / "volumes" / std::to_string(i);
    const fs::path point = dir / "kubelet/pods" / pod / "volumes/kubernetes.io~projected" /
                           ("kube-api-access-" + std::to_string(i));
    fs::create_directories(volume);
    fs::create_directories(point);
    private_mounts->bind(volume, point);
  }
  // The host's table as the agent reads it: this process's, with "/" as PID 1's root.
  const fs::path root = dir / "root";
  fs::create_directories(root / "proc/1");
  fs::create_symlink("/proc/self/mountinfo", root / "proc/1/mountinfo");
  fs::create_directory_symlink("/", root / "proc/1/root");
  Figures f;
  std::vector<std::string> paths;
  const double before = cpu_seconds();
  {
    // The helper's CPU counts once it is reaped, when the list goes; the reading taken on
    // construction counts as one more pass.
    system_ns::DiskList list(root.string());
    for (int i = 0; i < kPasses; ++i) list.refresh();
    f.items = list.disks().size();
    f.fds = descriptors();
    CollectorOutput out;
    system_ns::append_storage_metrics(list.disks(), out);
    f.bytes = batch_bytes(std::move(out));
    for (const auto& d : list.disks()) paths.push_back(d.mount_point);
  }
  f.pass_us = (cpu_seconds() - before) * 1e6 / (kPasses + 1);
  ReadBuffer buffer(64 * 1024);
  f.floor_us = per_pass_us([&] {
    std::size_t lines = 0;
    (void)larkspire::sys::for_each_line("/proc/self/mountinfo", buffer,
                                        [&lines](std::string_view) { ++lines; });
    for (const std::string& path : paths) (void)larkspire::sys::fs_stats(path.c_str());
  });
  run("umount", "-l " + disk.string());
  return f;
}

Figures interfaces(int count, const fs::path& dir) {
  std::string why_not;
  const auto private_mounts = larkspire::support::PrivateMounts::enter(why_not);
  if (!private_mounts) throw std::runtime_error(why_not);
  if (::unshare(CLONE_NEWNET) != 0) throw std::runtime_error("no private network namespace");
  std::ofstream batch(dir / "links");
  // veth pairs: dummy devices need a module that a container host may not have.
  for (int i = 0; i + 1 < count; i += 2) {
    batch << "link add veth" << i << " type veth peer name veth" << i + 1 << "\n";
  }
  batch.close();
  run("ip", "-batch " + (dir / "links").string());
  fs::create_directories(dir / "sys");
  private_mounts->sysfs(dir / "sys");
  Figures f;
  system_ns::InterfaceList list(dir.string());
  f.pass_us = per_pass_us([&] { list.refresh(); });
  f.items = list.interfaces().size();
  f.fds = descriptors();
  CollectorOutput out;
  system_ns::append_network_metrics(list.interfaces(), out);
  f.bytes = batch_bytes(std::move(out));
  const std::string net = (dir / "sys/class/net/").string();
  ReadBuffer buffer;
  f.floor_us = per_pass_us([&] {
    (void)larkspire::sys::for_each_entry(net.c_str(), [&](std::string_view name) {
      for (const char* counter : {"rx_bytes", "tx_bytes", "rx_packets", "tx_packets"}) {
        read_whole(net + std::string(name) + "/statistics/" + counter, buffer);
      }
    });
  });
  return f;
}

Figures processes(int count, const fs::path& dir) {
  larkspire::support::write_host(dir, static_cast<std::uint32_t>(count));
  Figures f;
  system_ns::SystemCollector collector(dir.string(), false);
  const larkspire::collectors::ModuleSet modules{std::string(larkspire::collectors::kSystemProcesses)};
  CollectorOutput last;
  f.pass_us = per_pass_us([&] { last = *collector.collect(modules); });
  f.items = last.snapshots.at(0).data["total"].to_u64().value_or(0);
  f.fds = descriptors();
  f.bytes = batch_bytes(std::move(last));
  // Lists /proc and, per process, reads stat and the exe link.
  const std::string proc = (dir / "proc/").string();
  ReadBuffer stat(1024);
  ReadBuffer link(4096);
  f.floor_us = per_pass_us([&] {
    (void)larkspire::sys::for_each_entry(proc.c_str(), [&](std::string_view name) {
      if (name.empty() || name.front() < '0' || name.front() > '9') return;
      read_whole(proc + std::string(name) + "/stat", stat);
      (void)larkspire::sys::read_link((proc + std::string(name) + "/exe").c_str(), link);
    });
  });
  return f;
}

// The tool's output in a file that the fake prints; the floor runs the same fake through the
// same runner and keeps its output unread.
Figures tool_section(const fs::path& dir, const std::string& tool, const std::string& output,
                     std::string_view module, const std::vector<std::string>& args) {
  larkspire::support::FakeTools tools;
  const fs::path out_file = dir / (tool + ".out");
  larkspire::support::write_file(out_file, output);
  tools.add(tool, "cat '" + out_file.string() + "'");
  Figures f;
  larkspire::collectors::linux::LinuxCollector collector(dir.string());
  const larkspire::collectors::ModuleSet modules{std::string(module)};
  CollectorOutput last;
  f.pass_us = per_pass_us([&] { last = *collector.collect(modules); });
  f.items = last.snapshots.at(0).data["items"].size();
  f.fds = descriptors();
  f.bytes = batch_bytes(std::move(last));
  const larkspire::collectors::linux::ToolRunner runner;
  f.floor_us = per_pass_us([&] { (void)runner.run(tool, args, {0}); });
  return f;
}

Figures containers(int count, const fs::path& dir) {
  std::string output;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    output += R"({"Command":"\"/docker-entrypoint.…\"","CreatedAt":"2026-12-01 10:00:00 +0000 UTC",)"
              R"("ID":"0f3c2a9b)" + std::to_string(1000 + i) + R"(","Image":"registry.example/team/app:1.4.)" +
              n + R"(","Labels":"com.docker.compose.project=app,com.docker.compose.service=web)" + n +
              R"(","LocalVolumes":"1","Mounts":"app-data-)" + n + R"(","Names":"app-web-)" + n +
              R"(","Networks":"app_default","Ports":"0.0.0.0:)" + std::to_string(20000 + i) +
              R"(->80/tcp","RunningFor":"2 weeks ago","Size":"0B","State":"running","Status":"Up 2 weeks"})" +
              "\n";
  }
  return tool_section(dir, "docker", output, larkspire::collectors::kVirtualizationContainers,
                      {"ps", "--all", "--format", "{{json .}}"});
}

Figures units(int count, const fs::path& dir) {
  std::string output;
  for (int i = 0; i < count; ++i) {
    output += "app-worker@" + std::to_string(i) +
              ".service loaded active running Application worker instance " + std::to_string(i) +
              "\n";
  }
  return tool_section(dir, "systemctl", output, larkspire::collectors::kSystemServices,
                      {"list-units", "--type=service", "--all", "--no-legend", "--no-pager",
                       "--plain"});
}

Figures sensors(int count, const fs::path& dir) {
  const fs::path hwmon = dir / "sys/class/hwmon";
  for (int i = 0; i < count; ++i) {
    const fs::path chip = hwmon / ("hwmon" + std::to_string(i / 50));
    const std::string n = std::to_string(i % 50 + 1);
    if (i % 50 == 0) larkspire::support::write_file(chip / "name", "coretemp\n");
    larkspire::support::write_file(chip / ("temp" + n + "_input"), std::to_string(40000 + i) + "\n");
    larkspire::support::write_file(chip / ("temp" + n + "_label"), "Core " + n + "\n");
  }
  Figures f;
  system_ns::SensorList list(dir.string());
  f.pass_us = per_pass_us([&] { list.refresh(); });
  f.items = list.sensors().size();
  f.fds = descriptors();
  CollectorOutput out;
  system_ns::append_temperature_metrics(list.sensors(), out);
  f.bytes = batch_bytes(std::move(out));
  // Lists the chips and each chip, and reads each temperature.
  const std::string dir_text = hwmon.string() + "/";
  ReadBuffer buffer;
  f.floor_us = per_pass_us([&] {
    (void)larkspire::sys::for_each_entry(dir_text.c_str(), [&](std::string_view chip) {
      const std::string chip_dir = dir_text + std::string(chip) + "/";
      (void)larkspire::sys::for_each_entry(chip_dir.c_str(), [&](std::string_view file) {
        if (file.starts_with("temp") && file.ends_with("_input")) {
          read_whole(chip_dir + std::string(file), buffer);
        }
      });
    });
  });
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: big_host_bench mounts|interfaces|processes|containers|units|sensors N\n");
    return 2;
  }
  const std::string dimension = argv[1];
  const int count = std::atoi(argv[2]);
  const larkspire::support::TempDir dir;
  try {
    const std::map<std::string, std::function<Figures(int, const fs::path&)>> dimensions{
        {"mounts", mounts},         {"interfaces", interfaces}, {"processes", processes},
        {"containers", containers}, {"units", units},           {"sensors", sensors}};
    const auto it = dimensions.find(dimension);
    if (it == dimensions.end()) throw std::runtime_error("no dimension " + dimension);
    const Figures f = it->second(count, dir.path());
    std::printf(
        "%s items=%zu pass_us=%.1f floor_us=%.1f ratio=%.2f pass_us_per_item=%.3f "
        "batch_bytes=%zu peak_rss_kib=%zu descriptors=%zu\n",
        dimension.c_str(), f.items, f.pass_us, f.floor_us, f.pass_us / f.floor_us,
        f.pass_us / static_cast<double>(count), f.bytes, status_kib("VmHWM:"), f.fds);
  } catch (const std::exception& e) {
    std::printf("%s skipped: %s\n", dimension.c_str(), e.what());
  }
  return 0;
}
