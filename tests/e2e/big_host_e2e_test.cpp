// The agent on a host with far more temperature sensors, network interfaces and mounts than it
// has descriptors: 1,000 sensors and 600 interfaces (a fixture tree bound over /sys/class) and
// 600 bind mounts of directories of the root disk, in a private mount
// namespace seen by the PID 1 of a PID namespace of the test, with the agent's descriptors
// limited to 400 (prlimit). Every sensor, interface and mount is reported, cycle after cycle.
// Root, the namespaces and prlimit are needed; the test is skipped with the reason printed
// otherwise.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "e2e/e2e_fixture.h"
#include "support/build_paths.h"
#include "support/find_program.h"
#include "support/pid_namespace.h"
#include "support/private_mounts.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kChips = 10;
constexpr int kSensorsPerChip = 100;
constexpr int kInterfaces = 600;
constexpr int kMounts = 600;
constexpr const char* kDescriptorLimit = "--nofile=400:400";

constexpr const char* kModules =
    R"([{"key":"system.uptime","is_enabled":true},)"
    R"({"key":"storage.filesystems","is_enabled":true},)"
    R"({"key":"network.interfaces","is_enabled":true},)"
    R"({"key":"hardware.temperatures","is_enabled":true}])";

void write_sensors(const fs::path& hwmon) {
  for (int chip = 0; chip < kChips; ++chip) {
    const fs::path dir = hwmon / ("hwmon" + std::to_string(chip));
    support::write_file(dir / "name", "chip" + std::to_string(chip) + "\n");
    for (int n = 1; n <= kSensorsPerChip; ++n) {
      support::write_file(dir / ("temp" + std::to_string(n) + "_input"),
                          std::to_string(30000 + n) + "\n");
    }
  }
}

void write_interfaces(const fs::path& net) {
  for (int i = 0; i < kInterfaces; ++i) {
    const fs::path dir = net / ("veth" + std::to_string(i)) / "statistics";
    for (const char* counter : {"rx_bytes", "tx_bytes", "rx_packets", "tx_packets"}) {
      support::write_file(dir / counter, std::to_string(1000 + i) + "\n");
    }
  }
}

// How many metrics of `key` the batch holds whose label `label` starts with `prefix`.
std::size_t count_metrics(const nlohmann::json& batch, const std::string& key,
                          const std::string& label = "", const std::string& prefix = "") {
  std::size_t n = 0;
  for (const auto& metric : batch.at("metrics")) {
    if (metric.at("metric_key") != key) continue;
    if (!label.empty() && !metric.value("labels", nlohmann::json::object()).value(label, "").starts_with(prefix)) continue;
    ++n;
  }
  return n;
}

// The process has ended (a zombie until the test reaps it).
bool ended(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("State:")) return line.find('Z') != std::string::npos;
  }
  return true;
}

TEST(BigHostE2eTest, MoreSensorsInterfacesAndMountsThanDescriptors) {
  const auto prlimit = support::find_program("prlimit");
  if (!prlimit) GTEST_SKIP() << "prlimit is not installed";
  const TempDir dir;
  std::string why_not;
  const auto mounts = support::PrivateMounts::enter(why_not);
  if (!mounts) GTEST_SKIP() << why_not;
  if (!fs::is_directory("/sys/class")) GTEST_SKIP() << "/sys/class is missing";
  write_sensors(dir.path() / "class/hwmon");
  write_interfaces(dir.path() / "class/net");
  mounts->bind(dir.path() / "class", "/sys/class");
  // Pod volumes: directories of the disk the temporary folder is on, each bound elsewhere.
  const fs::path pods = dir.path() / "pods";
  for (int i = 0; i < kMounts; ++i) {
    const fs::path volume = dir.path() / "volumes" / std::to_string(i);
    const fs::path point = pods / std::to_string(i) / "volume";
    fs::create_directories(volume);
    fs::create_directories(point);
    mounts->bind(volume, point);
  }
  const auto ns = support::PidNamespace::make(why_not);
  if (!ns) GTEST_SKIP() << why_not;

  E2eFixture fx(kModules);
  std::unique_ptr<AgentProcess> started;
  ns->inside([&] {
    started = std::make_unique<AgentProcess>(
        prlimit->string(), std::vector<std::string>{kDescriptorLimit, support::agent_binary()},
        fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"}}));
  });
  AgentProcess& agent = *started;
  const auto end = std::chrono::steady_clock::now() + 90s;
  while (fx.requests_to(kTelemetry).size() < 3 && std::chrono::steady_clock::now() < end &&
         !ended(agent.pid())) {
    std::this_thread::sleep_for(50ms);
  }
  if (fx.requests_to(kTelemetry).size() < 3) {
    const AgentExit exit = agent.wait(5s);
    FAIL() << "status " << exit.status << ", signal " << exit.signal << ": " << exit.err << "\n"
           << exit.out.substr(0, 4000);
  }
  std::size_t held = 0;
  for ([[maybe_unused]] const auto& fd :
       fs::directory_iterator("/proc/" + std::to_string(agent.pid()) + "/fd")) {
    ++held;
  }
  // The budget: standard streams, 3 /proc files, 128 counter and 128 sensor files kept, the
  // size helper's channel, the backend connection and what a moment holds.
  EXPECT_LE(held, 300U);
  stop_in_pause(agent);
  const AgentExit exit = agent.wait(20s);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(exit.err, "");

  for (const auto& request : fx.requests_to(kTelemetry)) {
    const auto batch = nlohmann::json::parse(request.body);
    EXPECT_EQ(count_metrics(batch, "temperature.celsius"), std::size_t{kChips * kSensorsPerChip});
    EXPECT_EQ(count_metrics(batch, "network.received_bytes_total"), std::size_t{kInterfaces});
    EXPECT_EQ(count_metrics(batch, "storage.total_bytes", "mount", pods.string() + "/"),
              std::size_t{kMounts});
  }
  // The last chip's last sensor, the last interface and the root disk, with their values.
  const auto last = nlohmann::json::parse(fx.requests_to(kTelemetry).back().body);
  bool sensor = false;
  bool interface = false;
  bool root = false;
  for (const auto& metric : last.at("metrics")) {
    const auto labels = metric.value("labels", nlohmann::json::object());
    if (metric.at("metric_key") == "storage.total_bytes" && labels.value("mount", "") == "/") {
      root = metric.at("value") > 0.0;
    }
    if (metric.at("metric_key") == "temperature.celsius" &&
        labels.value("sensor", "") == "chip9 temp100") {
      sensor = metric.at("value") == static_cast<double>(30.1F);
    }
    if (metric.at("metric_key") == "network.transmitted_packets_total" &&
        labels.value("interface", "") == "veth599") {
      interface = metric.at("value") == 1599.0;
    }
  }
  EXPECT_TRUE(sensor);
  EXPECT_TRUE(interface);
  EXPECT_TRUE(root);
}

}  // namespace
}  // namespace larkspire::test
