/*
 * Checks that a registry runs its collectors in the order given, joins their metrics and snapshots
 * in that order, and turns a collector's error into a log line instead of passing it on. Two fake
 * collectors show this without touching the host. The Linux registry is then run on the real
 * machine with module sets that select nothing and one that selects uptime, and the list of module
 * keys is pinned down.
 */
#include "collectors/collector_registry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "log/log.h"
#include "support/log_capture.h"

namespace larkspire::collectors {
namespace {

// Collectors with fixed behaviour, to watch the registry's ordering and isolation.
class FixedCollector final : public Collector {
 public:
  FixedCollector(std::string name, std::string metric_key)
      : name_(std::move(name)), key_(std::move(metric_key)) {}
  [[nodiscard]] std::string_view name() const override { return name_; }
  // Copies the module set it was given, then returns nothing for an empty set, otherwise one
  // metric and one snapshot. Both carry key_, so a test can tell from the output which collector
  // produced it and in what order.
  base::Result<model::CollectorOutput> collect(const ModuleSet& modules) override {
    seen = modules;
    model::CollectorOutput out;
    if (modules.empty()) return out;
    out.metrics.push_back(model::MetricInput::make("test", key_, "count", 1.0));
    out.snapshots.push_back(
        {.category = key_, .data = base::FreeForm::object(), .observed_at = {}});
    return out;
  }
  ModuleSet seen;

 private:
  std::string name_;
  std::string key_;
};

class FailingCollector final : public Collector {
 public:
  [[nodiscard]] std::string_view name() const override { return "broken"; }
  base::Result<model::CollectorOutput> collect(const ModuleSet& /*modules*/) override {
    // Builds a two-level error with the context outermost. The expected log line shows that outer
    // message alone, without "device vanished".
    return base::fail(base::Error("device vanished").context("failed to read /sys/class/hwmon"));
  }
};

using support::LogCapture;

TEST(CollectorRegistryTest, AFailingCollectorCostsOnlyItsOwnOutput) {
  std::vector<std::unique_ptr<Collector>> collectors;
  collectors.push_back(std::make_unique<FixedCollector>("first", "first.metric"));
  // Placed in the middle: the first collector's output shows that earlier results are kept, the
  // third's that the run goes on after a failure.
  collectors.push_back(std::make_unique<FailingCollector>());
  collectors.push_back(std::make_unique<FixedCollector>("third", "third.metric"));
  CollectorRegistry registry(std::move(collectors));

  LogCapture capture;
  const auto out = registry.collect({"system.cpu"});
  ASSERT_EQ(out.metrics.size(), 2U);
  EXPECT_EQ(out.metrics[0].metric_key, "first.metric");
  EXPECT_EQ(out.metrics[1].metric_key, "third.metric");
  ASSERT_EQ(out.snapshots.size(), 2U);
  EXPECT_EQ(out.snapshots[0].category, "first.metric");
  EXPECT_EQ(out.snapshots[1].category, "third.metric");

  ASSERT_EQ(capture.lines().size(), 1U);
  // ordered_json keeps the keys as they were written, so the dump below also checks the order of
  // the fields. The plain json type would sort them.
  const auto line = nlohmann::ordered_json::parse(capture.lines()[0]);
  EXPECT_EQ(line["level"], "WARN");
  EXPECT_EQ(line["target"], "larkspire_agent::collectors");
  EXPECT_EQ(
      line["fields"].dump(),
      R"({"message":"collector_failed","collector":"broken","error":"failed to read /sys/class/hwmon"})");

  // The next call tries the failing collector again and logs again.
  (void)registry.collect({"system.cpu"});
  EXPECT_EQ(capture.lines().size(), 2U);
}

TEST(CollectorRegistryTest, LinuxRegistryOnThisHost) {
  // Built before the capture starts, so anything logged during construction is not part of the
  // check at the end.
  auto registry = CollectorRegistry::linux();
  LogCapture capture;
  EXPECT_TRUE(registry.collect({}).empty());
  // Keys match by exact text: another case, or a bare prefix such as "hardware" or "system",
  // selects nothing and is no error.
  EXPECT_TRUE(registry.collect({"SYSTEM.CPU", "hardware", "system"}).empty());
  const auto out = registry.collect({"system.uptime"});
  ASSERT_EQ(out.metrics.size(), 1U);
  EXPECT_EQ(out.metrics[0].metric_key, "uptime.seconds");
  // Nothing fails; the one line a pass may write here says that PID 1's root is out of reach
  // (on hosts where it is).
  for (const std::string& line : capture.lines()) {
    EXPECT_NE(line.find("\"host_filesystems_not_visible\""), std::string::npos) << line;
  }
}

TEST(ModuleKeysTest, TheFifteenKeysInDiagnosticsOrder) {
  const std::vector<std::string> expected = {"system.cpu",
                                             "system.memory",
                                             "storage.filesystems",
                                             "network.interfaces",
                                             "hardware.temperatures",
                                             "hardware.fans",
                                             "hardware.battery",
                                             "hardware.gpu",
                                             "system.processes",
                                             "system.services",
                                             "virtualization.containers",
                                             "virtualization.virtual_machines",
                                             "storage.smart",
                                             "system.uptime",
                                             "system.updates"};
  // Compared as a sequence, so moving a key fails the test just as adding or removing one does.
  // Code that adds a module has to extend this list at the matching place.
  EXPECT_EQ(std::vector<std::string>(kAllModuleKeys.begin(), kAllModuleKeys.end()), expected);
  EXPECT_EQ(all_module_keys(), ModuleSet(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace larkspire::collectors
