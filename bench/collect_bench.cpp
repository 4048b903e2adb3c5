// One full system-collector pass against the floor of reading the same /proc files with
// no parsing at all, on this host and on a generated tree of 5,000 processes; and one Linux
// collector pass with every tool missing against one with every tool present (fakes); and one
// reading of a small server's temperature sensors.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "collectors/linux/linux_collector.h"
#include "collectors/module_keys.h"
#include "collectors/system/sensor_list.h"
#include "collectors/system/system_collector.h"
#include "support/fake_tools.h"
#include "support/proc_tree_builder.h"
#include "sys/dir_list.h"
#include "sys/file_read.h"
#include "sys/link_read.h"
#include "sys/rooted_path.h"

namespace {

using larkspire::collectors::system::SystemCollector;
using larkspire::sys::under_root;

constexpr std::uint32_t kFixtureProcesses = 5000;

// Written once, on first use, and removed at exit.
const std::string& fixture_root() {
  static const larkspire::support::TempDir dir;
  static const std::string root = [] {
    larkspire::support::write_host(dir.path(), kFixtureProcesses);
    return dir.string();
  }();
  return root;
}

std::string root_for(const benchmark::State& state) {
  return state.range(0) == 0 ? std::string("/") : fixture_root();
}

// Lists /proc and, per process, opens and reads stat and reads the exe link.
std::size_t read_only_pass(const std::string& proc_dir, larkspire::sys::ReadBuffer& stat,
                           larkspire::sys::ReadBuffer& link, std::string& path) {
  std::size_t bytes = 0;
  (void)larkspire::sys::for_each_entry(proc_dir.c_str(), [&](std::string_view name) {
    if (name.empty() || name.front() < '0' || name.front() > '9') return;
    path.assign(proc_dir).append(name).append("/stat");
    if (auto text = larkspire::sys::read_file(path.c_str(), stat)) bytes += text->size();
    path.assign(proc_dir).append(name).append("/exe");
    if (auto target = larkspire::sys::read_link(path.c_str(), link)) bytes += target->size();
  });
  return bytes;
}

void BM_ReadOnlyBaseline(benchmark::State& state) {
  const std::string proc_dir = under_root(root_for(state), "/proc/");
  larkspire::sys::ReadBuffer stat(1024);
  larkspire::sys::ReadBuffer link(4096);
  std::string path;
  for (auto _ : state) {
    benchmark::DoNotOptimize(read_only_pass(proc_dir, stat, link, path));
  }
}

void BM_FullSystemPass(benchmark::State& state) {
  SystemCollector collector(root_for(state));
  const auto modules = larkspire::collectors::all_module_keys();
  std::size_t processes = 0;
  for (auto _ : state) {
    auto out = collector.collect(modules);
    processes = out->snapshots.at(0).data["total"].to_u64().value_or(0);
    benchmark::DoNotOptimize(out);
  }
  state.counters["processes"] = static_cast<double>(processes);
}

// Every module of the Linux collector on the generated tree (one fan chip, no battery).
// Argument 0: PATH holds no tool, so no process starts; 1: a fake for each tool, the SMART
// scan listing two disks (eight programs per pass: dnf is not asked when apt-get answers).
void BM_LinuxPass(benchmark::State& state) {
  const larkspire::support::FakeTools tools;
  if (state.range(0) == 1) {
    tools.add("nvidia-smi", "echo '0, Tesla T4, 15, 1024, 15360, 45'");
    tools.add("systemctl", "echo 'ssh.service loaded active running OpenBSD Secure Shell'");
    tools.add("docker", R"(echo '{"ID":"abc","Names":"web","State":"running"}')");
    tools.add("virsh", "echo vm1");
    tools.add("apt-get", "echo 'Inst zip [1] (2 Debian:12 [amd64])'");
    tools.add("dnf", "exit 1");
    tools.add("smartctl", R"(case "$1" in
  --scan-open) echo '{"devices":[{"name":"/dev/sda"},{"name":"/dev/sdb"}]}' ;;
  *) echo '{"device":{"name":"'"$3"'"},"smart_status":{"passed":true}}' ;;
esac)");
  }
  larkspire::collectors::linux::LinuxCollector collector(fixture_root());
  const auto modules = larkspire::collectors::all_module_keys();
  std::size_t snapshots = 0;
  for (auto _ : state) {
    auto out = collector.collect(modules);
    snapshots = out->snapshots.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["snapshots"] = static_cast<double>(snapshots);
}

// One reading of the sensor list on a tree shaped like a small server's: a processor chip with
// a package and eight core sensors, a disk chip with three and a device model, and a chip with
// fans only.
void BM_SensorReading(benchmark::State& state) {
  static const larkspire::support::TempDir dir;
  const std::filesystem::path hwmon = dir.path() / "sys/class/hwmon";
  for (int i = 1; i <= 9; ++i) {
    const std::string temp = hwmon / "hwmon0" / ("temp" + std::to_string(i));
    larkspire::support::write_file(temp + "_input", std::to_string(40000 + i) + "\n");
    larkspire::support::write_file(temp + "_label", i == 1
                                                        ? std::string("Package id 0\n")
                                                        : "Core " + std::to_string(i - 2) + "\n");
  }
  larkspire::support::write_file(hwmon / "hwmon0/name", "coretemp\n");
  for (int i = 1; i <= 3; ++i) {
    larkspire::support::write_file(hwmon / "hwmon1" / ("temp" + std::to_string(i) + "_input"),
                                   "35000\n");
  }
  larkspire::support::write_file(hwmon / "hwmon1/name", "nvme\n");
  larkspire::support::write_file(hwmon / "hwmon1/device/model", "Disk X\n");
  larkspire::support::write_file(hwmon / "hwmon2/name", "nct6775\n");
  larkspire::support::write_file(hwmon / "hwmon2/fan1_input", "1200\n");
  larkspire::collectors::system::SensorList sensors(dir.string());
  for (auto _ : state) {
    sensors.refresh();
    benchmark::DoNotOptimize(sensors.sensors().data());
  }
  state.counters["sensors"] = static_cast<double>(sensors.sensors().size());
}

// Argument 0: the live host; 1: the generated tree.
BENCHMARK(BM_ReadOnlyBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullSystemPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinuxPass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SensorReading)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
