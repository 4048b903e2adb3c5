// The sensor list on fixture trees: temperatures read anew at every reading through files it
// keeps open, names and labels read when a sensor shows and when its file is opened anew.
#include "collectors/system/sensor_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace larkspire::collectors::system {
namespace {

namespace fs = std::filesystem;
using support::write_file;

// "label=celsius" per sensor, "label=-" without a reading.
std::vector<std::string> readings(const SensorList& list) {
  std::vector<std::string> out;
  for (const Sensor& s : list.sensors()) {
    out.push_back(s.label + "=" + (s.celsius ? std::to_string(static_cast<int>(*s.celsius)) : "-"));
  }
  return out;
}

TEST(SensorListTest, TemperaturesAreReadAnewThroughFilesKeptOpen) {
  support::TempDir root;
  const fs::path hwmon = root.path() / "sys/class/hwmon";
  write_file(hwmon / "hwmon0/name", "coretemp\n");
  write_file(hwmon / "hwmon0/temp1_label", "Core 0\n");
  write_file(hwmon / "hwmon0/temp1_input", "40000\n");
  write_file(hwmon / "hwmon0/temp2_input", "41000\n");
  write_file(hwmon / "hwmon1/name", "nvme\n");
  write_file(hwmon / "hwmon1/device/model", "Disk X\n");
  write_file(hwmon / "hwmon1/temp1_input", "35000\n");
  SensorList list(root.string());
  EXPECT_EQ(readings(list), (std::vector<std::string>{"coretemp Core 0=40", "coretemp temp2=41",
                                                      "nvme temp1 Disk X=35"}));
  EXPECT_EQ(support::descriptors_under(hwmon), 3);

  write_file(hwmon / "hwmon0/temp1_input", "50000\n");
  write_file(hwmon / "hwmon0/temp3_input", "52000\n");  // a sensor that shows later
  write_file(hwmon / "hwmon0/temp3_label", "Package\n");
  fs::remove_all(hwmon / "hwmon1");
  list.refresh();
  EXPECT_EQ(readings(list), (std::vector<std::string>{"coretemp Core 0=50", "coretemp temp2=41",
                                                      "coretemp Package=52"}));
  EXPECT_EQ(support::descriptors_under(hwmon), 3);  // the nvme chip's file closed

  // Back under the same number as another device: all its names are read.
  write_file(hwmon / "hwmon1/name", "drivetemp\n");
  write_file(hwmon / "hwmon1/temp1_input", "30000\n");
  list.refresh();
  EXPECT_EQ(readings(list).back(), "drivetemp temp1=30");
}

TEST(SensorListTest, NamesAreReadAgainWhenATemperatureFileIsOpenedAnew) {
  support::TempDir root;
  const fs::path chip = root.path() / "sys/class/hwmon/hwmon0";
  write_file(chip / "name", "acpitz\n");
  write_file(chip / "temp1_label", "old\n");
  fs::create_directories(chip / "temp1_input");  // opens, but cannot be read
  SensorList list(root.string());
  EXPECT_EQ(readings(list), (std::vector<std::string>{"acpitz old=-"}));

  // The file opened anew (another device may stand behind it): the names are read again.
  fs::remove(chip / "temp1_input");
  write_file(chip / "temp1_input", "27000\n");
  write_file(chip / "name", "acpitz2\n");
  write_file(chip / "temp1_label", "new\n");
  list.refresh();
  EXPECT_EQ(readings(list), (std::vector<std::string>{"acpitz2 new=27"}));
  // Fixed for a device's life: not read again while its file stays open.
  write_file(chip / "temp1_label", "newer\n");
  list.refresh();
  EXPECT_EQ(readings(list), (std::vector<std::string>{"acpitz2 new=27"}));
}

TEST(SensorListTest, ThermalZonesWhenNoChipHasATemperature) {
  support::TempDir root;
  const fs::path thermal = root.path() / "sys/class/thermal";
  write_file(root.path() / "sys/class/hwmon/hwmon0/name", "fans_only\n");
  write_file(thermal / "thermal_zone0/type", "cpu-thermal\n");
  write_file(thermal / "thermal_zone0/temp", "48000\n");
  write_file(thermal / "thermal_zone1/temp", "20000\n");
  SensorList list(root.string());
  EXPECT_EQ(readings(list), (std::vector<std::string>{"cpu-thermal=48", "thermal_zone1=20"}));

  write_file(thermal / "thermal_zone0/temp", "49000\n");
  list.refresh();
  EXPECT_EQ(readings(list), (std::vector<std::string>{"cpu-thermal=49", "thermal_zone1=20"}));
  EXPECT_EQ(support::descriptors_under(thermal), 2);

  // A chip with a temperature takes over; the zones' files are closed.
  write_file(root.path() / "sys/class/hwmon/hwmon0/temp1_input", "45000\n");
  list.refresh();
  EXPECT_EQ(readings(list), (std::vector<std::string>{"fans_only temp1=45"}));
  EXPECT_EQ(support::descriptors_under(thermal), 0);
}

// A host with more sensors than files kept: the first 128 stay open, the others are opened at
// each reading, every one is read anew, and the names and labels of those not kept (nothing
// tells when they would be stale) are read at each reading too.
TEST(SensorListTest, FilesOfTheFirst128SensorsStayOpenAndEveryOneIsRead) {
  support::TempDir root;
  const fs::path hwmon = root.path() / "sys/class/hwmon";
  const int counts[] = {100, 40, 5};  // chip 1 is kept in part, chip 2 not at all
  const auto write_readings = [&](int base) {
    for (int chip = 0; chip < 3; ++chip) {
      for (int n = 1; n <= counts[chip]; ++n) {
        write_file(hwmon / ("hwmon" + std::to_string(chip)) / ("temp" + std::to_string(n) + "_input"),
                   std::to_string((base + n) * 1000) + "\n");
      }
    }
  };
  for (int chip = 0; chip < 3; ++chip) {
    write_file(hwmon / ("hwmon" + std::to_string(chip)) / "name", "c" + std::to_string(chip) + "\n");
  }
  write_readings(0);
  SensorList list(root.string());
  ASSERT_EQ(list.sensors().size(), 145U);
  EXPECT_EQ(support::descriptors_under(hwmon), 128);

  write_readings(100);
  write_file(hwmon / "hwmon1/temp40_label", "Last\n");
  write_file(hwmon / "hwmon2/name", "renamed\n");
  list.refresh();
  const auto now = readings(list);
  ASSERT_EQ(now.size(), 145U);
  EXPECT_EQ(now[0], "c0 temp1=101");
  EXPECT_EQ(now[139], "c1 Last=140");
  EXPECT_EQ(now[144], "renamed temp5=105");
  for (std::size_t i = 0; i < now.size(); ++i) {
    const int n = static_cast<int>(i < 100 ? i + 1 : i < 140 ? i - 99 : i - 139);
    EXPECT_TRUE(now[i].ends_with("=" + std::to_string(100 + n))) << now[i];
  }
  EXPECT_EQ(support::descriptors_under(hwmon), 128);

  // With the first chip gone, every other file fits.
  fs::remove_all(hwmon / "hwmon0");
  list.refresh();
  EXPECT_EQ(list.sensors().size(), 45U);
  EXPECT_EQ(support::descriptors_under(hwmon), 45);
}

}  // namespace
}  // namespace larkspire::collectors::system
