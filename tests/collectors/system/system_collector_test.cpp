// The system collector on fixture trees (read through the same code as the live host), its
// sections' edge cases, and one pass on the live host.
#include "collectors/system/system_collector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>

#include "collectors/system/process_snapshot.h"
#include "collectors/system/system_sections.h"
#include "support/build_paths.h"
#include "support/free_form_values.h"
#include "support/proc_tree_builder.h"
#include "sys/page_size.h"

namespace larkspire::collectors::system {
namespace {

namespace fs = std::filesystem;
using larkspire::support::FakeProcess;
using larkspire::support::TempDir;
using model::CollectorOutput;
using model::MetricInput;

using Labels = std::map<std::string, std::string>;

// A private copy of a committed scenario, so a test can change files between readings.
class FixtureHost {
 public:
  // The copy is recursive and keeps symbolic links as links, so the tree a collector walks has the
  // same link structure as the committed one. The throwing overload of fs::copy is used: an
  // unknown scenario name ends the test with an exception instead of leaving an empty tree behind.
  explicit FixtureHost(const char* scenario) {
    fs::copy(fs::path(support::source_dir()) / "tests/fixtures/proc_sys" / scenario, dir_.path(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  [[nodiscard]] std::string root() const { return dir_.string(); }
  [[nodiscard]] fs::path path(const char* relative) const { return dir_.path() / relative; }
  // Both names are relative to the private copy, so the committed fixture stays untouched. The
  // target normally exists already, and without overwrite_existing copy_file would fail on it.
  void replace(const char* relative, const char* with) const {
    fs::copy_file(path(with), path(relative), fs::copy_options::overwrite_existing);
  }

 private:
  // Collectors get only the path of this directory. Tests therefore declare the host before the
  // collector, so the tree is destroyed after it.
  TempDir dir_;
};

ModuleSet system_keys() {
  return {std::string(kSystemCpu),
          std::string(kSystemMemory),
          std::string(kStorageFilesystems),
          std::string(kNetworkInterfaces),
          std::string(kHardwareTemperatures),
          std::string(kSystemProcesses),
          std::string(kSystemUptime)};
}

// Keeps the order of the output, which lets callers check metrics by position. A category without
// metrics gives an empty vector, so callers assert the size before they index.
std::vector<MetricInput> with_category(const CollectorOutput& out, std::string_view category) {
  std::vector<MetricInput> found;
  for (const MetricInput& m : out.metrics) {
    if (m.category == category) found.push_back(m);
  }
  return found;
}

// Values are compared for exact equality, with no tolerance, so an expected value must be the very
// double the collector computes. Leaving out the labels asserts that the metric has none, and no
// metric checked here may carry its own observation time.
void expect_metric(const MetricInput& m, std::string_view key, std::string_view unit, double value,
                   const Labels& labels = {}) {
  EXPECT_EQ(m.metric_key, key);
  EXPECT_EQ(m.unit, unit) << key;
  EXPECT_EQ(m.value, value) << key;
  EXPECT_EQ(m.labels, labels) << key;
  EXPECT_FALSE(m.observed_at) << key;
}

TEST(SystemCollectorTest, ProcessorUsageBetweenTwoReadings) {
  FixtureHost host("basic_host");
  // Constructing the collector takes the first reading of proc/stat. The file must be replaced
  // after this line and before collect(), or both readings would be the same and every figure 0.
  SystemCollector collector(host.root());
  host.replace("proc/stat", "proc/stat.second");

  auto out = collector.collect({"system.cpu"});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->metrics.size(), 5U);
  EXPECT_TRUE(out->snapshots.empty());
  expect_metric(out->metrics[0], "cpu.utilization_percent", "percent", 21.0);
  const double cores[] = {100.0, 50.0, 0.0, 12.300000190734863};  // 12.3f widened unchanged
  for (int i = 0; i < 4; ++i) {
    // Metric 0 is the figure for the whole machine, so core i sits at index i + 1.
    expect_metric(out->metrics[static_cast<std::size_t>(i) + 1], "cpu.core_utilization_percent",
                  "percent", cores[i], {{"core", std::to_string(i)}});
    EXPECT_EQ(out->metrics[static_cast<std::size_t>(i) + 1].category, "cpu");
  }

  // No time has passed since that reading.
  out = collector.collect({"system.cpu"});
  ASSERT_TRUE(out);
  // Two equal readings give a tick difference of zero. The result has to be a plain 0, not the NaN
  // of 0 / 0, which would fail this comparison.
  EXPECT_EQ(out->metrics[0].value, 0.0);
}

TEST(SystemCollectorTest, EverySectionOnAFixtureHost) {
  FixtureHost host("basic_host");
  SystemCollector collector(host.root());
  const auto out = collector.collect(system_keys());
  ASSERT_TRUE(out);

  // Sections come in catalogue order.
  std::vector<std::string> categories;
  // Only changes of category are recorded, so a section whose metrics were split by another one
  // would appear twice and fail. Seven keys are requested but six categories are expected, because
  // processes go into a snapshot and not into the metrics.
  for (const MetricInput& m : out->metrics) {
    if (categories.empty() || categories.back() != m.category) categories.push_back(m.category);
  }
  EXPECT_EQ(categories, (std::vector<std::string>{"cpu", "memory", "storage", "network",
                                                  "temperature", "uptime"}));

  const auto memory = with_category(*out, "memory");
  ASSERT_EQ(memory.size(), 5U);
  // The kB of /proc/meminfo means 1024 bytes. The products stay far below 2^53, so they are exact
  // as doubles.
  const double kib = 1024.0;
  expect_metric(memory[0], "memory.total_bytes", "bytes", 16384000 * kib);
  // Used memory is total minus available: 16384000 - 8192000 = 8192000 kB.
  expect_metric(memory[1], "memory.used_bytes", "bytes", (16384000 - 8192000) * kib);
  expect_metric(memory[2], "memory.available_bytes", "bytes", 8192000 * kib);
  expect_metric(memory[3], "memory.swap_total_bytes", "bytes", 2097152 * kib);
  expect_metric(memory[4], "memory.swap_used_bytes", "bytes", 1048576 * kib);

  // Pseudo file systems, mounts under /sys and /proc and a vanished mount point are left
  // out; the hidden first mount of "/mnt/my data" gives way to the visible one.
  const auto storage = with_category(*out, "storage");
  // Three mounts remain with three metrics each, in the fixed order total, available, used.
  ASSERT_EQ(storage.size(), 9U);
  const Labels disks[] = {{{"mount", "/"}, {"disk", "/dev/vda1"}},
                          {{"mount", "/mnt/my data"}, {"disk", "/dev/vdb1"}},
                          {{"mount", "/mnt/odd"}, {"disk", "/dev/sd\xEF\xBF\xBDx"}}};
  for (std::size_t d = 0; d < 3; ++d) {
    // Mount d owns the metrics from d * 3 to d * 3 + 2. The test fixes no sizes, only their
    // relations: total is above zero and used is exactly total minus available.
    const MetricInput* group = &storage[d * 3];
    EXPECT_EQ(group[0].metric_key, "storage.total_bytes");
    EXPECT_EQ(group[1].metric_key, "storage.available_bytes");
    EXPECT_EQ(group[2].metric_key, "storage.used_bytes");
    for (int k = 0; k < 3; ++k) EXPECT_EQ(group[k].labels, disks[d]);
    EXPECT_GT(group[0].value, 0.0);
    EXPECT_EQ(group[2].value, group[0].value - group[1].value);
  }

  const auto network = with_category(*out, "network");
  // Two complete interfaces with four counters each. An interface that lacks one counter is
  // dropped whole, not reported with the other three.
  ASSERT_EQ(network.size(), 8U);  // broken0 lacks a counter
  expect_metric(network[0], "network.received_bytes_total", "bytes", 123456789,
                {{"interface", "eth0"}});
  expect_metric(network[1], "network.transmitted_bytes_total", "bytes", 98765,
                {{"interface", "eth0"}});
  expect_metric(network[2], "network.received_packets_total", "count", 1000,
                {{"interface", "eth0"}});
  expect_metric(network[3], "network.transmitted_packets_total", "count", 900,
                {{"interface", "eth0"}});
  EXPECT_EQ(network[4].labels, (Labels{{"interface", "lo"}}));

  const auto temperatures = with_category(*out, "temperature");
  const struct {
    const char* sensor;
    // Kept as float because the collector's readings are floats: 38.85F widened to double is not
    // the double 38.85, and the comparison below is exact.
    float celsius;
  } expected[] = {{"coretemp Package id 0", 45.0F},
                  {"coretemp Core 0", 47.5F},
                  {"nvme temp1 Samsung SSD 980 1TB", 38.85F},
                  {"acpitz temp1", 27.8F},
                  {"pch_cannonlake temp1", -5.0F}};
  ASSERT_EQ(temperatures.size(), std::size(expected));
  for (std::size_t i = 0; i < temperatures.size(); ++i) {
    expect_metric(temperatures[i], "temperature.celsius", "celsius",
                  static_cast<double>(expected[i].celsius), {{"sensor", expected[i].sensor}});
  }

  const auto uptime = with_category(*out, "uptime");
  ASSERT_EQ(uptime.size(), 1U);
  expect_metric(uptime[0], "uptime.seconds", "seconds", 12345.0);

  // A requested process section yields its snapshot even when the tree has no processes: an empty
  // list and a total of 0.
  ASSERT_EQ(out->snapshots.size(), 1U);
  EXPECT_EQ(out->snapshots[0].category, "process");
  EXPECT_EQ(out->snapshots[0].data,
            base::FreeForm::object({{"items", base::FreeForm::array()}, {"total", 0}}));
}

TEST(SystemCollectorTest, ThermalZonesWhenHwmonHasNoTemperature) {
  FixtureHost host("thermal_only");
  SystemCollector collector(host.root());
  const auto out = collector.collect({"hardware.temperatures"});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->metrics.size(), 2U);
  expect_metric(out->metrics[0], "temperature.celsius", "celsius", 51.0,
                {{"sensor", "x86_pkg_temp"}});
  expect_metric(out->metrics[1], "temperature.celsius", "celsius", 30.0,
                {{"sensor", "thermal_zone1"}});
}

// Keys are matched whole and with their case: a prefix, a bare section name or a key this
// collector does not handle yields nothing and is no error. One collector serves all the cases,
// since only the number of metrics is checked and not the values that depend on earlier readings.
TEST(SystemCollectorTest, SectionsRunOnlyForTheirExactKeys) {
  FixtureHost host("basic_host");
  SystemCollector collector(host.root());
  const struct {
    ModuleSet modules;
    std::size_t metrics;
    std::size_t snapshots;
  } cases[] = {
      {{}, 0, 0},
      {{"SYSTEM.CPU", "system", "cpu", "System.uptime", "hardware.fans", "storage.smart"}, 0, 0},
      {{"system.uptime"}, 1, 0},
      {{"system.processes"}, 0, 1},
      {{"system.memory", "hardware.gpu"}, 5, 0},
  };
  for (const auto& c : cases) {
    const auto out = collector.collect(c.modules);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->metrics.size(), c.metrics) << c.metrics;
    EXPECT_EQ(out->snapshots.size(), c.snapshots) << c.metrics;
  }

  // An empty set still renews the readings: the second /proc/stat is consumed by it, so
  // the next pass measures no time.
  host.replace("proc/stat", "proc/stat.second");
  // Had this call skipped the reading, the next pass would measure from the constructor's reading
  // and report 21 percent, as in the first test.
  ASSERT_TRUE(collector.collect({}));
  const auto out = collector.collect({"system.cpu"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->metrics[0].value, 0.0);
}

// 250 processes over two readings; 2 processors, 100 ticks each in between, so a process
// that used N ticks shows N percent.
TEST(SystemCollectorTest, ProcessSnapshotKeepsTheBusiest200) {
  TempDir root;
  larkspire::support::write_file(root.path() / "proc/stat",
                                 larkspire::support::proc_stat_text(2, 1000, 1000));
  std::vector<FakeProcess> processes;
  for (std::uint32_t i = 0; i < 250; ++i) {
    // Each process gets its own figures, so a mix-up between processes shows: pid 349 (i = 249)
    // has 250 resident pages and 1000249 virtual bytes. Only even pids have an executable.
    FakeProcess p;
    p.pid = 100 + i;
    p.name = "proc" + std::to_string(p.pid);
    p.utime = 1000;
    p.start_time = 5000 + i;
    p.virtual_bytes = 1000000 + i;
    p.resident_pages = i + 1;
    if (p.pid % 2 == 0) p.executable = "/usr/bin/" + p.name;
    processes.push_back(p);
    larkspire::support::write_process(root.path(), p);
  }
  // The baseline reading is taken here, so the first proc/stat and all 250 processes have to be on
  // disk by now.
  SystemCollector collector(root.string());

  // Busy and idle time grow by 50 ticks each, which makes the 100 ticks per processor.
  larkspire::support::write_file(root.path() / "proc/stat",
                                 larkspire::support::proc_stat_text(2, 1050, 1050));
  for (FakeProcess& p : processes) {
    p.utime += p.pid - 100;  // pid 100 + i used i ticks
  }
  // The busiest processes carry the special cases, so they come out as items 0 to 3 and are not
  // cut off by the limit of 200.
  processes[249].name = "a) (b";    // parentheses inside the name
  processes[248].name = "bad\xFF";  // not UTF-8
  processes[247].state = 'L';       // a letter outside the table
  processes[246].state = 'Z';
  // The new start time marks this as another process. Compared with the old 1000 ticks, its 0
  // ticks would give a negative or wrapped difference.
  processes[0] = {.pid = 100, .name = "reused", .utime = 0, .start_time = 9999};  // pid reused
  for (const FakeProcess& p : processes) larkspire::support::write_process(root.path(), p);
  // One process leaves and one arrives, so the total stays 250. The newcomer has no earlier
  // reading and counts as 0 percent; if its 500 ticks were taken as usage, it would rank first
  // with 500 percent.
  larkspire::support::remove_process(root.path(), 101);
  larkspire::support::write_process(root.path(), {.pid = 7000, .name = "newcomer", .utime = 500});

  const auto out = collector.collect({"system.processes"});
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->metrics.empty());
  ASSERT_EQ(out->snapshots.size(), 1U);
  const base::FreeForm& data = out->snapshots[0].data;
  // The total counts all processes found, not just the 200 that are kept.
  EXPECT_EQ(data["total"], 250);
  const auto& items = data["items"];
  ASSERT_EQ(items.size(), 200U);

  // pid 349 used 249 ticks: 249 %, down to pid 150 with 50 %.
  EXPECT_EQ(items[0], base::FreeForm::object({{"pid", 349},
                                              {"name", "a) (b"},
                                              {"cpu_percent", 249.0},
                                              {"memory_bytes", 250 * sys::page_size()},
                                              {"virtual_memory_bytes", 1000249},
                                              {"status", "sleep"},
                                              {"executable", nullptr}}));
  // The byte 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, whose three bytes are expected
  // here.
  EXPECT_EQ(items[1]["name"], "bad\xEF\xBF\xBD");
  // The path was built before the name was changed, so it still ends in the original name.
  EXPECT_EQ(items[1]["executable"], "/usr/bin/proc348");
  // An unknown state letter is shown by its decimal character code; 'L' is 76.
  EXPECT_EQ(items[2]["status"], "unknown(76)");
  EXPECT_EQ(items[3]["status"], "zombie");
  // Pids 349 down to 150 are exactly 200 items, so this is the last one kept.
  EXPECT_EQ(items[199]["pid"], 150);
  EXPECT_EQ(items[199]["cpu_percent"], 50.0);
  // All kept processes used different numbers of ticks, so the order is strictly descending.
  for (std::size_t i = 1; i < items.size(); ++i) {
    EXPECT_GT(items[i - 1]["cpu_percent"].to_double(), items[i]["cpu_percent"].to_double());
  }
}

// Figures above 2^32 from the kernel's files: memory sizes, cumulative counters, processor
// ticks, process sizes and uptime are 64-bit on every target, 32-bit ones included.
TEST(SystemCollectorTest, FiguresAbove32Bits) {
  TempDir root;
  using larkspire::support::write_file;
  constexpr std::uint64_t kTicks = 3'000'000'000;  // per processor, twice that in the total
  write_file(root.path() / "proc/stat", larkspire::support::proc_stat_text(2, kTicks, kTicks));
  // With 4 KiB pages the resident size is 8 GiB plus 4096 bytes. The extra page shows up a product
  // cut to 32 bits, which would leave just 4096.
  const FakeProcess big{.pid = 42,
                        .name = "big",
                        .utime = 5'000'000'000,
                        .start_time = 7'000'000'000,
                        .virtual_bytes = 12 * (std::uint64_t{1} << 30U),
                        .resident_pages = (std::int64_t{1} << 21U) + 1};
  larkspire::support::write_process(root.path(), big);
  SystemCollector collector(root.string());

  write_file(root.path() / "proc/stat",
             larkspire::support::proc_stat_text(2, kTicks + 50, kTicks + 50));
  // The copy keeps the start time, so the second reading counts as the same process and the
  // difference is 25 ticks.
  FakeProcess later = big;
  later.utime += 25;
  larkspire::support::write_process(root.path(), later);
  // MemFree is far from MemAvailable on purpose of the check below: used memory has to come from
  // MemAvailable, 67108864 - 33554432 kB.
  write_file(root.path() / "proc/meminfo",
             "MemTotal: 67108864 kB\nMemFree: 1000 kB\nMemAvailable: 33554432 kB\n"
             "SwapTotal: 8388608 kB\nSwapFree: 4194304 kB\n");
  // The fraction is dropped: the metric expected below is exactly 5000000000 seconds.
  write_file(root.path() / "proc/uptime", "5000000000.25 19000.00\n");
  const struct {
    const char* file;
    // Cut to 32 bits, 4294967297 (2^32 + 1) would become 1 and 4294967296 (2^32) would become 0.
    std::uint64_t value;
  } counters[] = {{"rx_bytes", 5'000'000'000'000},
                  {"tx_bytes", 4'294'967'297},
                  {"rx_packets", 9'007'199'254'740'992},  // 2^53, still exact as a double
                  {"tx_packets", 4'294'967'296}};
  // These files appear only after the collector was built. That is enough, because network
  // counters are reported as read and need no earlier reading.
  for (const auto& c : counters) {
    write_file(root.path() / "sys/class/net/eth9/statistics" / c.file,
               std::to_string(c.value) + "\n");
  }

  const auto out = collector.collect({std::string(kSystemCpu), std::string(kSystemMemory),
                                      std::string(kNetworkInterfaces),
                                      std::string(kSystemProcesses), std::string(kSystemUptime)});
  ASSERT_TRUE(out);
  const double kib = 1024.0;
  const auto memory = with_category(*out, "memory");
  ASSERT_EQ(memory.size(), 5U);
  expect_metric(memory[0], "memory.total_bytes", "bytes", 67108864 * kib);
  expect_metric(memory[1], "memory.used_bytes", "bytes", (67108864 - 33554432) * kib);
  expect_metric(memory[3], "memory.swap_total_bytes", "bytes", 8388608 * kib);
  expect_metric(memory[4], "memory.swap_used_bytes", "bytes", 4194304 * kib);

  const auto network = with_category(*out, "network");
  ASSERT_EQ(network.size(), 4U);
  const Labels eth9{{"interface", "eth9"}};
  expect_metric(network[0], "network.received_bytes_total", "bytes", 5e12, eth9);
  expect_metric(network[1], "network.transmitted_bytes_total", "bytes", 4294967297.0, eth9);
  expect_metric(network[2], "network.received_packets_total", "count", 9007199254740992.0, eth9);
  expect_metric(network[3], "network.transmitted_packets_total", "count", 4294967296.0, eth9);

  const auto cpu = with_category(*out, "cpu");
  ASSERT_FALSE(cpu.empty());
  // Each processor gained 50 busy ticks out of 100.
  expect_metric(cpu[0], "cpu.utilization_percent", "percent", 50.0);
  const auto uptime = with_category(*out, "uptime");
  ASSERT_EQ(uptime.size(), 1U);
  expect_metric(uptime[0], "uptime.seconds", "seconds", 5e9);

  ASSERT_EQ(out->snapshots.size(), 1U);
  const base::FreeForm& item = out->snapshots[0].data["items"][0];
  EXPECT_EQ(item["pid"], 42);
  EXPECT_EQ(item["cpu_percent"], 25.0);  // 25 of 100 ticks of one processor
  EXPECT_EQ(item["memory_bytes"], ((std::uint64_t{1} << 21U) + 1) * sys::page_size());
  EXPECT_EQ(item["virtual_memory_bytes"], 12 * (std::uint64_t{1} << 30U));
}

TEST(ProcessTableTest, UsageOnlyBetweenReadingsOfTheSameProcess) {
  TempDir root;
  larkspire::support::write_process(root.path(), {.pid = 10, .utime = 100, .start_time = 1});
  larkspire::support::write_process(root.path(), {.pid = 11, .utime = 100, .start_time = 1});
  larkspire::support::write_process(root.path(), {.pid = 12, .utime = 100, .start_time = 1});
  // Neither entry may become a process: "self" is not a number, and the stat text of 13 cannot be
  // parsed. Both are skipped without spoiling the refresh, which leaves three processes.
  larkspire::support::write_file(root.path() / "proc/self/stat", "not a process");
  larkspire::support::write_file(root.path() / "proc/13/stat", "13 (broken");
  ProcessTable table(root.string());
  // The first refresh only records the baseline, so no elapsed time is given.
  table.refresh(0.0);
  EXPECT_EQ(table.size(), 3U);

  larkspire::support::write_process(root.path(), {.pid = 10, .utime = 125, .start_time = 1});
  // Same pid, another process: its 30 ticks are not 30 more than the old one's 100.
  larkspire::support::write_process(root.path(), {.pid = 11, .utime = 130, .start_time = 2});
  larkspire::support::remove_process(root.path(), 12);
  // Its 900 ticks were used at unknown times before this reading, so they must not count as usage.
  larkspire::support::write_process(root.path(), {.pid = 14, .utime = 900, .start_time = 3});
  // The argument is the time passed in ticks of one processor: pid 10 used 25 of 50, which gives
  // 50 percent.
  table.refresh(50.0);

  std::map<std::uint32_t, float> usage;
  table.for_each([&usage](const Process& p) { usage[p.pid] = p.cpu_percent; });
  // Comparing the whole map also proves that pid 12 is gone after the refresh.
  EXPECT_EQ(usage, (std::map<std::uint32_t, float>{{10, 50.0F}, {11, 0.0F}, {14, 0.0F}}));
}

// NaN compares false with everything, so a plain "greater than" is no valid sort order once it
// occurs. It needs its own place, below even 0. JSON has no NaN or infinity, hence the nulls;
// infinity still ranks first.
TEST(ProcessSnapshotTest, NotANumberRanksLastAndIsWrittenAsNull) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<Process> table;
  const float figures[] = {5.0F, nan, 9.0F, 7.0F, inf, 7.0F, nan, 0.0F};
  for (std::size_t i = 0; i < std::size(figures); ++i) {
    Process p;
    p.pid = static_cast<std::uint32_t>(i + 1);
    p.cpu_percent = figures[i];
    table.push_back(p);
  }
  std::vector<const Process*> order;
  // Pointers are taken only once the table is complete, since a push_back that reallocates would
  // leave them dangling.
  for (const Process& p : table) order.push_back(&p);
  const auto snapshot = process_snapshot(order);

  std::vector<std::uint32_t> pids;
  for (const auto& item : snapshot.data["items"].items()) {
    pids.push_back(static_cast<std::uint32_t>(item["pid"].to_u64().value()));
  }
  // Ties (the two 7s, the two NaNs) keep their table order.
  EXPECT_EQ(pids, (std::vector<std::uint32_t>{5, 3, 4, 6, 1, 8, 2, 7}));
  EXPECT_TRUE(snapshot.data["items"][0]["cpu_percent"].is_null());  // infinity
  EXPECT_TRUE(snapshot.data["items"][6]["cpu_percent"].is_null());
  // The state was never set on these processes, so it is the character with code 0.
  EXPECT_EQ(snapshot.data["items"][6]["status"], "unknown(0)");
  EXPECT_EQ(snapshot.data["total"], 8);
}

// Letters are told apart by case: 'T' is stopped but 't' is traced, and 'r' is unknown although
// 'R' is running. Only 'X' and 'x' share a word.
TEST(ProcessSnapshotTest, StateWords) {
  const std::pair<char, const char*> cases[] = {
      {'R', "run"},         {'S', "sleep"},       {'D', "uninterruptibledisksleep"},
      {'I', "idle"},        {'T', "stop"},        {'t', "tracing"},
      {'Z', "zombie"},      {'X', "dead"},        {'x', "dead"},
      {'K', "wakekill"},    {'W', "waking"},      {'P', "parked"},
      {'L', "unknown(76)"}, {'\0', "unknown(0)"}, {'r', "unknown(114)"}};
  for (const auto& [letter, word] : cases) {
    EXPECT_EQ(state_word(letter), word) << letter;
  }
}

TEST(SystemSectionsTest, EdgeCases) {
  CollectorOutput out;
  // More bytes available than the total: 100 - 250 must end at 0 and not wrap around to a huge
  // unsigned number.
  append_storage_metrics({{"/dev/x", "/x", 100, 250}}, out);
  ASSERT_EQ(out.metrics.size(), 3U);
  EXPECT_EQ(out.metrics[2].metric_key, "storage.used_bytes");
  EXPECT_EQ(out.metrics[2].value, 0.0);

  // The append functions add to whatever the output already holds, so it is emptied between the
  // cases.
  out = {};
  // A sensor without a reading is left out, while an empty name is kept as an empty label.
  append_temperature_metrics({{"", 40.5F}, {"silent", std::nullopt}}, out);
  ASSERT_EQ(out.metrics.size(), 1U);
  EXPECT_EQ(out.metrics[0].labels, (Labels{{"sensor", ""}}));

  out = {};
  // One total without labels plus eight cores numbered from 0, so the last label is "7".
  append_cpu_metrics(12.5F, std::vector<float>(8, 1.0F), out);
  ASSERT_EQ(out.metrics.size(), 9U);
  EXPECT_TRUE(out.metrics[0].labels.empty());
  EXPECT_EQ(out.metrics[8].labels, (Labels{{"core", "7"}}));

  out = {};
  // Both differences would be negative, 10 - 20 for memory and 0 - 5 for swap, and both are held
  // at 0.
  append_memory_metrics(
      {.total_bytes = 10, .available_bytes = 20, .swap_total_bytes = 0, .swap_free_bytes = 5}, out);
  EXPECT_EQ(out.metrics[1].value, 0.0);
  EXPECT_EQ(out.metrics[4].value, 0.0);
}

TEST(SystemCollectorLiveTest, APassOnThisHost) {
  SystemCollector collector;
  const auto out = collector.collect(all_module_keys());
  ASSERT_TRUE(out);
  std::set<std::string> keys;
  for (const MetricInput& m : out->metrics) keys.insert(m.metric_key);
  // Only metrics that an ordinary host provides are required. Temperatures are not among them, as
  // many virtual machines have no sensors.
  for (const char* key : {"cpu.utilization_percent", "cpu.core_utilization_percent",
                          "memory.total_bytes", "memory.used_bytes", "storage.total_bytes",
                          "network.received_bytes_total", "uptime.seconds"}) {
    EXPECT_TRUE(keys.contains(key)) << key;
  }
  ASSERT_EQ(out->snapshots.size(), 1U);
  const auto& data = out->snapshots[0].data;
  EXPECT_EQ(out->snapshots[0].category, "process");
  const std::uint64_t total = data["total"].to_u64().value();
  // At least the process running this test is there.
  EXPECT_GE(total, 1U);
  EXPECT_EQ(data["items"].size(), std::min<std::uint64_t>(total, 200));
  for (const MetricInput& m : out->metrics) {
    if (m.metric_key == "memory.total_bytes") {
      EXPECT_GT(m.value, 0.0);
    }
    // The range of 0 to 100 applies to the processor metrics. Processes are not checked against
    // it, since one running on several cores may exceed 100 percent.
    if (m.category == "cpu") {
      EXPECT_GE(m.value, 0.0);
      EXPECT_LE(m.value, 100.0);
    }
  }
}

}  // namespace
}  // namespace larkspire::collectors::system
