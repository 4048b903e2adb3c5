// The "sensor list" handle: temperature sensors from /sys/class/hwmon, and from
// /sys/class/thermal on hosts where hwmon offers none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sys/read_buffer.h"

namespace larkspire::collectors::system {

struct Sensor {
  // hwmon: chip name, the sensor's own label (or "temp" and its number) and the device's
  // model when known, joined with spaces. thermal: the zone's type.
  std::string label;
  std::optional<float> celsius;  // nothing when the sensor gives no reading
};

class SensorList {
 public:
  explicit SensorList(const std::string& root = "/");  // takes the first reading

  // Lists the sensors again (chips and sensors in numeric order) with current readings.
  void refresh();

  [[nodiscard]] const std::vector<Sensor>& sensors() const { return sensors_; }

 private:
  void read_hwmon_chip(const std::string& chip_dir);
  void read_thermal_zone(const std::string& zone_dir, const std::string& zone_name);
  std::optional<std::string> read_trimmed(const std::string& path);

  std::string hwmon_dir_;
  std::string thermal_dir_;
  sys::ReadBuffer buffer_;
  std::vector<Sensor> sensors_;
};

}  // namespace larkspire::collectors::system
