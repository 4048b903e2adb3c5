// The "sensor list" handle: temperature sensors from /sys/class/hwmon, and from
// /sys/class/thermal on hosts where hwmon offers none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sys/kept_file.h"
#include "sys/read_buffer.h"

namespace larkspire::collectors::system {

struct Sensor {
  // hwmon: chip name, the sensor's own label (or "temp" and its number) and the device's
  // model when known, joined with spaces. thermal: the zone's type.
  std::string label;
  std::optional<float> celsius;  // nothing when the sensor gives no reading
};

// Temperature files kept open between readings at most (the first ones, chips and sensors in
// numeric order); the others are opened at each reading, so a host with a thousand sensors
// does not hold a thousand descriptors.
inline constexpr std::size_t kMaxKeptSensorFiles = 128;

class SensorList {
 public:
  explicit SensorList(const std::string& root = "/");  // takes the first reading

  // Lists the sensors again (chips and sensors in numeric order) with current readings.
  // Chips, zones and sensors are listed at every reading; the temperature files stay open
  // between readings, and names, labels and models (fixed for a device's life) are read when
  // a sensor first shows and again when its temperature file had to be opened anew (the
  // device behind it went away and another may have taken its place). Beyond the first
  // kMaxKeptSensorFiles, a sensor's file is opened at each reading and so is its label, and a
  // chip none of whose files is kept has its name and model read at each reading too.
  void refresh();

  [[nodiscard]] const std::vector<Sensor>& sensors() const { return sensors_; }

 private:
  struct ChipSensor {
    explicit ChipSensor(std::string input_path) : input(std::move(input_path)) {}
    sys::KeptFile input;
    bool kept = false;  // its file stayed open after the last reading
    bool labelled = false;
    std::optional<std::string> own_label;
  };
  struct Chip {
    bool named = false;
    std::optional<std::string> name;
    std::optional<std::string> model;
    std::map<std::uint64_t, ChipSensor> sensors;  // by number: temp<N>_input
  };
  struct Zone {
    explicit Zone(std::string temp_path) : temp(std::move(temp_path)) {}
    sys::KeptFile temp;
    bool typed = false;
    std::optional<std::string> type;
  };

  void read_hwmon_chip(const std::string& chip_dir, Chip& chip);
  void read_thermal_zone(const std::string& zone_dir, const std::string& zone_name, Zone& zone);
  std::optional<std::string> read_trimmed(const std::string& path);
  std::optional<float> read_millidegrees(sys::KeptFile& file);
  // Keeps `file` open when the cap allows, closes it otherwise; true when kept.
  bool keep_or_close(sys::KeptFile& file);

  std::string hwmon_dir_;
  std::string thermal_dir_;
  sys::ReadBuffer buffer_;
  std::size_t kept_ = 0;  // files kept open so far in this reading
  std::vector<Sensor> sensors_;
  std::map<std::string, Chip> chips_;  // by directory name: hwmon<N>
  std::map<std::string, Zone> zones_;  // by directory name: thermal_zone<N>
};

}  // namespace larkspire::collectors::system
