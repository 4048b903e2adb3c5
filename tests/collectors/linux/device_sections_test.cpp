// Fans, batteries and the class-directory listing on fixture trees under a temporary /sys.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "collectors/linux/battery.h"
#include "collectors/linux/fans.h"
#include "collectors/linux/class_members.h"
#include "support/proc_tree_builder.h"

namespace larkspire::collectors::linux {
namespace {

namespace fs = std::filesystem;
using model::CollectorOutput;
using model::MetricInput;
using support::TempDir;
using support::write_file;

// Builds an expected metric: the chip's name goes into the "sensor" label and the name of the file
// it was read from into "input".
MetricInput fan(const std::string& chip, const std::string& input, double rpm) {
  return MetricInput::make("fan", "fan.speed_rpm", "rpm", rpm)
      .with_label("sensor", chip)
      .with_label("input", input);
}

// Listing order is the file system's; compare fan metrics without it.
std::multiset<std::string> fan_set(const std::vector<MetricInput>& metrics) {
  // A multiset keeps duplicates, so a fan reported twice does not pass as one. Values are printed
  // with six decimals, which makes 2e3 and 2000 the same text.
  std::multiset<std::string> found;
  for (const MetricInput& m : metrics) {
    found.insert(m.labels.at("sensor") + "/" + m.labels.at("input") + "=" +
                 std::to_string(m.value));
  }
  return found;
}

TEST(ClassMembersTest, DirectoriesAndLinksToThemInListingOrder) {
  TempDir tmp;
  const fs::path cls = tmp.path() / "class";
  fs::create_directories(cls / "hwmon0");
  fs::create_directories(tmp.path() / "devices/hwmon1");
  // Entries under /sys/class are usually links to device directories, so a link to a directory has
  // to count like a directory.
  fs::create_directory_symlink(tmp.path() / "devices/hwmon1", cls / "hwmon1");
  // A link without a target and, below, a plain file: neither is a directory, so both must be left
  // out.
  fs::create_symlink(tmp.path() / "devices/missing", cls / "dangling");
  write_file(cls / "uevent", "");

  auto found = list_class_members(cls.string());
  ASSERT_TRUE(found.has_value());
  std::vector<std::string> want;
  for (const auto& entry : fs::directory_iterator(cls)) {  // the same listing order
    if (fs::is_directory(entry.path())) want.push_back(entry.path().string());
  }
  EXPECT_EQ(*found, want);
  // The count is checked separately, so two equally empty lists cannot pass.
  EXPECT_EQ(found->size(), 2U);

  auto missing = list_class_members((tmp.path() / "nothing").string());
  // A class directory that does not exist means the host has no such devices. It gives an empty
  // list, not an error.
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->empty());
}

TEST(ClassMembersTest, AnExistingPathThatCannotBeListedFails) {
  TempDir tmp;
  // Something that exists but whose listing fails, for root as for anyone: opendir gives
  // "Not a directory".
  const fs::path file = tmp.path() / "power_supply";
  write_file(file, "");
  auto listed = list_class_members(file.string());
  ASSERT_FALSE(listed.has_value());
  // The outer message names the path, and the system's reason follows as the second link of the
  // chain.
  EXPECT_EQ(listed.error().message(), "failed to read " + file.string());
  ASSERT_EQ(listed.error().chain().size(), 2U);
  EXPECT_EQ(listed.error().chain()[1], "Not a directory (os error 20)");
}

TEST(FansTest, FanInputsPerChip) {
  TempDir tmp;
  const fs::path hwmon = tmp.path() / "hwmon";
  write_file(hwmon / "hwmon0/name", "nct6775\n");
  write_file(hwmon / "hwmon0/fan1_input", "1234\n");
  // A reading of 0 is a stopped fan and is still reported. The file also lacks a final newline,
  // which must not matter.
  write_file(hwmon / "hwmon0/fan2_input", "0");
  // Near misses of the fan input pattern, all holding a valid number: if one were matched, a
  // metric of 800 would appear in the result.
  for (const char* other : {"fan1_min", "fan1_label", "temp1_input", "fan3_input_x", "pwm1"}) {
    write_file(hwmon / "hwmon0" / other, "800\n");
  }
  write_file(hwmon / "hwmon0/fan4_input", "[N/A]\n");    // not a number
  write_file(hwmon / "hwmon0/fan5_input", "\xFF\xFE\n");  // not UTF-8
  write_file(hwmon / "hwmon0/fan6_input", "nan\n");       // not a finite number
  fs::create_directories(hwmon / "hwmon0/fan7_input");   // a directory cannot be read
  write_file(hwmon / "hwmon1/fan1_input", " 980 \n");     // no name file
  write_file(hwmon / "hwmon2/name", "");                   // an empty name is kept
  // Exponent notation is accepted, so this fan reads 2000.
  write_file(hwmon / "hwmon2/fan1_input", "2e3");
  write_file(hwmon / "hwmon3/name", "acpi_fan\n");         // no fans at all
  write_file(hwmon / "not_a_chip", "");

  CollectorOutput out;
  LinuxHost host;
  host.hwmon_dir = hwmon.string();
  // Unusable inputs are skipped one by one. The other fans on the same chip are kept and the call
  // still succeeds.
  ASSERT_TRUE(collect_fans(host, out).has_value());
  EXPECT_TRUE(out.snapshots.empty());
  // A chip without a name file becomes "unknown", while one whose name file is empty keeps the
  // empty label. The spaces around 980 are trimmed.
  EXPECT_EQ(fan_set(out.metrics),
            fan_set({fan("nct6775", "fan1_input", 1234), fan("nct6775", "fan2_input", 0),
                     fan("unknown", "fan1_input", 980), fan("", "fan1_input", 2000)}));
  const auto first = std::find_if(out.metrics.begin(), out.metrics.end(), [](const auto& m) {
    return m.labels.at("sensor") == "nct6775" && m.labels.at("input") == "fan1_input";
  });
  ASSERT_NE(first, out.metrics.end());
  // fan_set looks at two labels and the value, so one metric is also compared whole.
  EXPECT_EQ(*first, fan("nct6775", "fan1_input", 1234));
}

TEST(FansTest, MissingHwmonGivesNothing) {
  TempDir tmp;
  CollectorOutput out;
  LinuxHost host;
  host.hwmon_dir = (tmp.path() / "hwmon").string();
  ASSERT_TRUE(collect_fans(host, out).has_value());
  EXPECT_TRUE(out.empty());
}

TEST(BatteryTest, BatteriesOnlyWithTheirOwnFiles) {
  TempDir tmp;
  const fs::path supplies = tmp.path() / "power_supply";
  write_file(supplies / "AC/type", "Mains\n");
  write_file(supplies / "AC/online", "1\n");
  write_file(supplies / "usb/type", "USB\n");
  // The capital B is required, so this supply gives neither a metric nor a snapshot.
  write_file(supplies / "hidpp/type", "battery\n");  // the type is case-sensitive
  write_file(supplies / "BAT0/type", "Battery\n");
  write_file(supplies / "BAT0/capacity", "87\n");
  write_file(supplies / "BAT0/status", "Discharging\n");
  write_file(supplies / "BAT1/type", "Battery\n");  // no capacity, no status
  // The type is trimmed before it is compared, so BAT2 still counts as a battery despite the
  // leading space.
  write_file(supplies / "BAT2/type", " Battery\n");
  write_file(supplies / "BAT2/capacity", "unknown\n");
  write_file(supplies / "BAT2/status", "\n");
  write_file(supplies / "BAT3/type", "Battery");
  // "inf" may parse as a floating-point number but is not finite, so the charge becomes null, as
  // it does for "unknown".
  write_file(supplies / "BAT3/capacity", "inf");

  CollectorOutput out;
  LinuxHost host;
  host.power_supply_dir = supplies.string();
  ASSERT_TRUE(collect_battery(host, out).has_value());
  // A metric needs a usable charge, so BAT0 alone has one. The other three batteries still get a
  // snapshot with a null charge.
  EXPECT_EQ(out.metrics, std::vector<MetricInput>{MetricInput::make(
                             "battery", "battery.charge_percent", "percent", 87.0)
                                                      .with_label("battery", "BAT0")});
  // A set, because the snapshots come in the file system's listing order. A missing status file
  // gives "Unknown", but one that is blank after trimming gives an empty string, as for BAT2.
  std::set<std::string> snapshots;
  for (const auto& s : out.snapshots) {
    EXPECT_EQ(s.category, "battery");
    snapshots.insert(base::compact_json(s.data));
  }
  EXPECT_EQ(snapshots, (std::set<std::string>{
                           R"({"charge_percent":87.0,"name":"BAT0","status":"Discharging"})",
                           R"({"charge_percent":null,"name":"BAT1","status":"Unknown"})",
                           R"({"charge_percent":null,"name":"BAT2","status":""})",
                           R"({"charge_percent":null,"name":"BAT3","status":"Unknown"})",
                       }));
}

}  // namespace
}  // namespace larkspire::collectors::linux
