// The whole Linux collector: its tool sections against fake tools on PATH, section order and
// gating, and how the registry treats a device class that cannot be listed.
#include "collectors/linux/linux_collector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "collectors/collector_registry.h"
#include "collectors/system/system_collector.h"
#include "support/fake_tools.h"
#include "support/free_form_values.h"
#include "support/log_capture.h"
#include "support/proc_tree_builder.h"

namespace larkspire::collectors::linux {
namespace {

namespace fs = std::filesystem;
using model::CollectorOutput;
using support::FakeTools;
using support::TempDir;

// Runs the Linux collector against scripted tools and a temporary directory that stands in for the
// filesystem root. A test first writes device files and tool scripts, then passes a set of enabled
// module keys to collect, and compares the metric keys, snapshot categories and compact JSON that
// come back. The argument constants hold one argument per line and tie a scripted answer to the
// exact command the collector must issue. The FakeTools object has to stay alive until the
// collection is over. The last tests put the collector behind the registry, next to the system
// collector, and also compare the captured log.
constexpr const char* kGpuArgs =
    "--query-gpu=index,name,utilization.gpu,memory.used,memory.total,temperature.gpu\n"
    "--format=csv,noheader,nounits";
constexpr const char* kServiceArgs =
    "list-units\n--type=service\n--all\n--no-legend\n--no-pager\n--plain";
constexpr const char* kDockerArgs = "ps\n--all\n--format\n{{json .}}";
// With --name virsh prints bare names and ends with a blank line, which is why add_every_tool
// answers "vm1\n\n" and still expects a single item.
constexpr const char* kVirshArgs = "list\n--all\n--name";
constexpr const char* kAptArgs = "--simulate\nupgrade";
// --cacheonly keeps dnf off the network. check-update exits with 100 when updates are pending, so
// that status counts as an answer, not as a failure.
constexpr const char* kDnfArgs = "--cacheonly\n--quiet\ncheck-update";

// Every tool answering as on a busy host. SMART lists three disks: one good, one whose
// --all run fails, one that does not print JSON.
void add_every_tool(const FakeTools& tools) {
  // Six fields with four numeric readings, so this one line yields all four gpu metrics: 15, 1024,
  // 15360 and 45.
  tools.add_expecting("nvidia-smi", kGpuArgs, "0, Tesla T4, 15, 1024, 15360, 45\n");
  tools.add_expecting("systemctl", kServiceArgs,
                      "ssh.service loaded active running OpenBSD Secure Shell server\n");
  tools.add_expecting("docker", kDockerArgs, "{\"Names\":\"web\"}\n");
  tools.add_expecting("virsh", kVirshArgs, "vm1\n\n");
  // A single Inst line makes a pending count of 1. No dnf script is needed, because apt-get has
  // answered.
  tools.add_expecting("apt-get", kAptArgs, "Inst zip [1] (2 Debian:12 [amd64])\n");
  // Each disk is dropped or kept for its own reason: /dev/sdb prints valid JSON but exits 4,
  // /dev/sdc exits 0 but prints plain text. Any other command line, such as one that adds the
  // scanned type "sat", ends in exit 64, so /dev/sda appears only if it was asked for by name
  // alone.
  tools.add("smartctl", R"(case "$*" in
  "--scan-open -j") echo '{"devices":[{"name":"/dev/sda","type":"sat"},{"name":"/dev/sdb"},{"name":"/dev/sdc"}]}' ;;
  "--all -j /dev/sda") echo '{"serial":"B","device":{"type":"sat","name":"/dev/sda"},"serial":"A"}' ;;
  "--all -j /dev/sdb") echo '{"device":{"name":"/dev/sdb"}}'; exit 4 ;;
  "--all -j /dev/sdc") echo 'Smartctl open device failed' ;;
  *) exit 64 ;;
esac)");
}

// A fan and a battery under a /sys of its own.
void write_devices(const fs::path& root) {
  // The fan gives only a metric, fan.speed_rpm; the battery below gives both a metric and a
  // snapshot.
  support::write_file(root / "sys/class/hwmon/hwmon0/name", "nct6775\n");
  support::write_file(root / "sys/class/hwmon/hwmon0/fan1_input", "1200\n");
  support::write_file(root / "sys/class/power_supply/BAT0/type", "Battery\n");
  support::write_file(root / "sys/class/power_supply/BAT0/capacity", "55\n");
  support::write_file(root / "sys/class/power_supply/BAT0/status", "Charging\n");
}

// Keeps order and duplicates, so comparing the whole vector checks the section order and also that
// no category came twice.
std::vector<std::string> snapshot_categories(const CollectorOutput& out) {
  std::vector<std::string> categories;
  for (const auto& s : out.snapshots) categories.push_back(s.category);
  return categories;
}

std::vector<std::string> metric_keys(const CollectorOutput& out) {
  std::vector<std::string> keys;
  for (const auto& m : out.metrics) keys.push_back(m.metric_key);
  return keys;
}

// Returns the first match, or null when the category is absent. The pointer leads into `out`, so
// it is valid only while `out` lives and its snapshots stay unchanged.
const base::FreeForm* snapshot(const CollectorOutput& out, const std::string& category) {
  for (const auto& s : out.snapshots) {
    if (s.category == category) return &s.data;
  }
  return nullptr;
}

// Builds a new collector on each call, so nothing remembered by one call, such as an update count,
// can reach the next. A collection that fails is recorded as a test failure here and then
// continues as empty output, so a caller that expects emptiness cannot pass by accident.
CollectorOutput collect(const std::string& root, const ModuleSet& modules,
                        ToolRunner tools = {}) {
  LinuxCollector collector(root, std::move(tools));
  auto out = collector.collect(modules);
  EXPECT_TRUE(out.has_value());
  return out ? std::move(*out) : CollectorOutput{};
}

TEST(LinuxCollectorTest, EverySectionInItsOrder) {
  TempDir root;
  write_devices(root.path());
  FakeTools tools;
  add_every_tool(tools);

  const CollectorOutput out = collect(root.string(), all_module_keys());
  // Services, containers, virtual machines and SMART data add no metrics; they show up only in the
  // snapshot list below.
  EXPECT_EQ(metric_keys(out),
            (std::vector<std::string>{"fan.speed_rpm", "battery.charge_percent",
                                      "gpu.utilization_percent", "gpu.memory_used_megabytes",
                                      "gpu.memory_total_megabytes", "gpu.temperature_celsius",
                                      "os_update.pending_count"}));
  EXPECT_EQ(snapshot_categories(out),
            (std::vector<std::string>{"battery", "gpu", "service", "container", "virtual_machine",
                                      "smart", "os_update"}));
  // The update section runs last, so its count is the last metric.
  EXPECT_EQ(out.metrics.back().value, 1.0);
  // The failing and the non-JSON disk are left out; the scan's device type is not passed on.
  EXPECT_EQ(base::compact_json(*snapshot(out, "smart")),
            R"({"devices":[{"device":{"name":"/dev/sda","type":"sat"},"serial":"A"}]})");
  EXPECT_EQ(base::compact_json(*snapshot(out, "container")),
            R"({"items":[{"Names":"web"}],"runtime":"docker"})");
  EXPECT_EQ(base::compact_json(*snapshot(out, "virtual_machine")),
            R"({"items":[{"hypervisor":"libvirt","name":"vm1"}]})");
}

TEST(LinuxCollectorTest, OnlyEnabledSectionsRunAnyTool) {
  TempDir root;
  write_devices(root.path());
  FakeTools tools;
  // Each tool that must stay idle appends its name to this file, so the mere existence of the file
  // at the end shows that one of them ran.
  const fs::path ran = tools.path() / "ran";
  for (const char* tool : {"nvidia-smi", "systemctl", "docker", "virsh", "smartctl", "dnf"}) {
    tools.add(tool, std::string("echo ") + tool + " >> '" + ran.string() + "'; exit 1");
  }
  // Success with no output means zero updates. That is a result with a metric and a snapshot,
  // unlike a failed run, which gives neither.
  tools.add_expecting("apt-get", kAptArgs, "");

  EXPECT_TRUE(collect(root.string(), {}).empty());
  // Module keys must match exactly: a different letter case, a snapshot category or the
  // collector's own name enables nothing.
  EXPECT_TRUE(collect(root.string(), {"System.Updates", "os_update", "linux"}).empty());
  const CollectorOutput out = collect(root.string(), {std::string(kSystemUpdates), "system.cpu"});
  EXPECT_EQ(metric_keys(out), std::vector<std::string>{"os_update.pending_count"});
  EXPECT_EQ(snapshot_categories(out), std::vector<std::string>{"os_update"});
  EXPECT_EQ(out.metrics[0].value, 0.0);
  // apt-get answered, so dnf never ran; nor did any tool of a disabled section.
  EXPECT_FALSE(fs::exists(ran));
}

TEST(LinuxCollectorTest, GpuMissingAgainstNoGpuListed) {
  TempDir root;
  FakeTools tools;
  const ModuleSet gpu = {std::string(kHardwareGpu)};
  // No nvidia-smi has been added yet, so this is the case of a host without the program.
  EXPECT_TRUE(collect(root.string(), gpu).empty());

  tools.add_expecting("nvidia-smi", kGpuArgs, "", 9);  // the driver cannot be reached
  EXPECT_TRUE(collect(root.string(), gpu).empty());

  // The tool now exits 0, and its message is not a six-field line. The empty device list tells
  // "asked, none found" apart from the two cases above, where there is no snapshot at all.
  tools.add_expecting("nvidia-smi", kGpuArgs, "No devices were found\n");
  const CollectorOutput out = collect(root.string(), gpu);
  EXPECT_TRUE(out.metrics.empty());
  EXPECT_EQ(snapshot_categories(out), std::vector<std::string>{"gpu"});
  EXPECT_EQ(base::compact_json(*snapshot(out, "gpu")), R"({"devices":[]})");
}

TEST(LinuxCollectorTest, ToolsThatFailLeaveOnlyTheirSectionEmpty) {
  TempDir root;
  FakeTools tools;
  const ModuleSet modules = {std::string(kSystemServices), std::string(kVirtualizationContainers),
                             std::string(kVirtualizationVirtualMachines),
                             std::string(kStorageSmart)};
  // docker without a daemon, a scan that is not JSON, systemctl exiting 1, virsh fine.
  tools.add_expecting("docker", kDockerArgs, "{\"ID\":\"x\"}\n", 1);
  tools.add("smartctl", "echo 'no json here'");
  tools.add_expecting("systemctl", kServiceArgs, "a.service loaded active running\n", 1);
  tools.add_expecting("virsh", kVirshArgs, "vm1\n");
  EXPECT_EQ(snapshot_categories(collect(root.string(), modules)),
            std::vector<std::string>{"virtual_machine"});

  // Empty but successful output still gives the snapshots; a scan with no devices too.
  tools.add_expecting("docker", kDockerArgs, "");
  // Valid JSON without a "devices" member counts as a scan that found nothing, while the plain
  // text above counted as no scan. The virsh script is not replaced, so its section appears again.
  tools.add("smartctl", R"(echo '{"json_format_version":[1,0]}')");
  tools.add_expecting("systemctl", kServiceArgs, "");
  const CollectorOutput out = collect(root.string(), modules);
  EXPECT_EQ(snapshot_categories(out),
            (std::vector<std::string>{"service", "container", "virtual_machine", "smart"}));
  EXPECT_EQ(base::compact_json(*snapshot(out, "container")), R"({"items":[],"runtime":"docker"})");
  EXPECT_EQ(base::compact_json(*snapshot(out, "smart")), R"({"devices":[]})");
  EXPECT_EQ(base::compact_json(*snapshot(out, "service")), R"({"items":[]})");
}

TEST(LinuxCollectorTest, DnfOnlyWhenAptGetGivesNothing) {
  TempDir root;
  const ModuleSet updates = {std::string(kSystemUpdates)};
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "pkg" + std::to_string(i) + ".x86_64 1.0 updates\n";
  // An empty `want` means that neither a metric nor a snapshot may appear, which differs from a
  // wanted 0.0.
  struct Case {
    const char* name;
    bool apt_fails;  // present but exiting 100; otherwise missing
    std::string dnf_output;
    int dnf_status;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"dnf 100", false, "\n" + twelve, 100, 12.0},
      {"dnf 0", false, "", 0, 0.0},
      {"dnf 1", false, twelve, 1, std::nullopt},
      {"apt fails, dnf 100", true, twelve, 100, 12.0},
  };
  for (const Case& c : cases) {
    // New for each row, so an apt-get script from one row cannot answer in another.
    FakeTools tools;
    // Status 100 is a failure for apt-get although it is a good answer from dnf, so the Inst line
    // must not be counted: the row wants 12, not 1.
    if (c.apt_fails) tools.add_expecting("apt-get", kAptArgs, "Inst a (1)\n", 100);
    tools.add_expecting("dnf", kDnfArgs, c.dnf_output, c.dnf_status);
    const CollectorOutput out = collect(root.string(), updates);
    if (!c.want) {
      EXPECT_TRUE(out.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(out.metrics.size(), 1U) << c.name;
    EXPECT_EQ(out.metrics[0].value, *c.want) << c.name;
    ASSERT_EQ(out.snapshots.size(), 1U) << c.name;
    EXPECT_EQ(out.snapshots[0].data["pending_count"], static_cast<int>(*c.want)) << c.name;
  }
}

// Waits for a short tool limit once; the bound only catches a hang.
TEST(LinuxCollectorTest, AHangingToolCostsOnlyItsSection) {
  TempDir root;
  FakeTools tools;
  // The echoed line would be a valid GPU report, so the missing gpu snapshot shows that the 300 ms
  // limit ended the script before its sleep was over.
  tools.add("nvidia-smi", "sleep 10; echo '0, GPU, 1, 2, 3, 4'");
  tools.add_expecting("virsh", kVirshArgs, "vm1\n");
  const auto start = std::chrono::steady_clock::now();
  const CollectorOutput out = collect(
      root.string(), {std::string(kHardwareGpu), std::string(kVirtualizationVirtualMachines)},
      ToolRunner{.timeout = std::chrono::milliseconds(300), .search_path = {}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(snapshot_categories(out), std::vector<std::string>{"virtual_machine"});
}

// A device class that exists but cannot be listed loses the whole Linux pass, fan metrics
// gathered before it included, and nothing of the system collector's output. `make` puts
// something unlistable where the power-supply class directory goes.
void expect_unlistable_power_supply_fails_the_pass(void (*make)(const fs::path& dir)) {
  TempDir root;
  // Gives the system collector files to read, so there is output that must survive the Linux
  // failure.
  support::write_host(root.path(), 3);
  write_devices(root.path());
  const fs::path supplies = root.path() / "sys/class/power_supply";
  // write_devices has already made this directory with a battery in it; `make` needs the path free
  // to put a file or a new directory there.
  fs::remove_all(supplies);
  make(supplies);
  std::error_code unlistable;
  fs::directory_iterator probe(supplies, unlistable);
  // If the listing works after all, the assertion below leaves the function, so the owner's
  // permissions are put back first to let the temporary tree be removed.
  if (!unlistable) fs::permissions(supplies, fs::perms::owner_all, fs::perm_options::add);
  ASSERT_TRUE(unlistable) << "the power-supply class must not be listable";
  FakeTools tools;
  // All tools would answer, so the absence of their sections below shows that the whole pass was
  // dropped, not just the battery.
  add_every_tool(tools);

  std::vector<std::unique_ptr<Collector>> collectors;
  collectors.push_back(std::make_unique<system::SystemCollector>(root.string()));
  collectors.push_back(std::make_unique<LinuxCollector>(root.string()));
  CollectorRegistry registry(std::move(collectors));
  // The registry owns its collectors, so a second system collector on the same root supplies the
  // expected output.
  system::SystemCollector reference(root.string());

  support::LogCapture capture;
  // The capture also covers the reference run that follows, so the single expected warning shows
  // that neither run logged anything else.
  const CollectorOutput out = registry.collect(all_module_keys());
  auto system_only = reference.collect(all_module_keys());
  ASSERT_TRUE(system_only.has_value());
  // Restored so that the temporary directory can be deleted with its contents.
  fs::permissions(supplies, fs::perms::owner_all, fs::perm_options::add);

  EXPECT_EQ(capture.events(),
            (std::vector<support::LoggedEvent>{{"WARN",
                                                {{"message", "collector_failed"},
                                                 {"collector", "linux"},
                                                 {"error", "failed to read " + supplies.string()}},
                                                "larkspire_agent::collectors"}}));
  EXPECT_EQ(metric_keys(out), metric_keys(*system_only));
  EXPECT_EQ(snapshot_categories(out), snapshot_categories(*system_only));
}

// Fails for root too: opendir gives "Not a directory".
TEST(LinuxCollectorTest, UnlistablePowerSupplyFailsThePassThroughTheRegistry) {
  expect_unlistable_power_supply_fails_the_pass(
      [](const fs::path& dir) { support::write_file(dir, "not a directory\n"); });
}

TEST(LinuxCollectorTest, UnreadablePowerSupplyDirectoryFailsThePassThroughTheRegistry) {
  TempDir probe;
  // Execute without read lets a directory be entered but not listed. Trying it on a spare
  // directory shows whether the permission has any effect for this user.
  fs::permissions(probe.path(), fs::perms::owner_exec);
  std::error_code unreadable;
  fs::directory_iterator listing(probe.path(), unreadable);
  // Undone before the skip, which returns from the test, so cleanup works on either path.
  fs::permissions(probe.path(), fs::perms::owner_all);
  if (!unreadable) {
    GTEST_SKIP() << "this user lists directories without read permission (it may override "
                    "permissions, as root does)";
  }
  expect_unlistable_power_supply_fails_the_pass([](const fs::path& dir) {
    // BAT0 must be created first: once only execute permission is left, nothing can be added to
    // the directory.
    fs::create_directories(dir / "BAT0");
    fs::permissions(dir, fs::perms::owner_exec);
  });
}

}  // namespace
}  // namespace larkspire::collectors::linux
