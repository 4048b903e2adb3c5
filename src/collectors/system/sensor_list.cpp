/*
 * Builds a flat list of labelled temperatures from sysfs and carries open files and cached texts
 * over from one refresh to the next. Each refresh moves known chips, sensors and zones from the
 * old maps into new ones, so whatever is not listed again goes away with the old map. The hwmon
 * chips come first; thermal zones are read only when those listed no sensor. The count kept_ runs
 * through the whole refresh and decides which temperature files stay open.
 */
#include "collectors/system/sensor_list.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/utf8.h"
#include "collectors/system/text.h"
#include "sys/dir_list.h"
#include "sys/file_read.h"
#include "sys/rooted_path.h"

namespace larkspire::collectors::system {
namespace {

constexpr std::size_t kMaxAttributeBytes = 4096;

// "hwmon12" with prefix "hwmon" gives 12.
std::optional<std::uint64_t> number_after(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  // The whole rest of the name has to be a number: "hwmon" alone leaves an empty text and
  // "hwmon3x" a stray letter, and both give nothing.
  return parse_unsigned(name.substr(prefix.size()));
}

// Names like "hwmon3" or "thermal_zone1" under `dir`, in numeric order.
std::vector<std::pair<std::uint64_t, std::string>> numbered_entries(const std::string& dir,
                                                                    std::string_view prefix) {
  std::vector<std::pair<std::uint64_t, std::string>> found;
  (void)sys::for_each_entry(dir.c_str(), [&](std::string_view name) {
    if (const auto n = number_after(name, prefix)) found.emplace_back(*n, name);
  });
  // Pairs compare by number first, so "hwmon2" comes before "hwmon10", which text order would
  // reverse.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

SensorList::SensorList(const std::string& root)
    : hwmon_dir_(sys::under_root(root, "/sys/class/hwmon/")),
      thermal_dir_(sys::under_root(root, "/sys/class/thermal/")) {
  refresh();
}

// An unreadable file gives nothing while a blank one gives an empty string, so callers that build
// labels test for both.
std::optional<std::string> SensorList::read_trimmed(const std::string& path) {
  const auto text = sys::read_file(path.c_str(), buffer_, kMaxAttributeBytes);
  if (!text) return std::nullopt;
  return base::utf8_lossy(trim_ascii(*text));
}

// sysfs gives millidegrees Celsius.
std::optional<float> SensorList::read_millidegrees(sys::KeptFile& file) {
  const auto text = file.read(buffer_, kMaxAttributeBytes);
  if (!text) return std::nullopt;
  // "45500" and a line feed become 45500 and then 45.5. A minus sign is accepted, so readings
  // below zero work.
  const auto value = parse_signed(trim_ascii(*text));
  if (!value) return std::nullopt;
  return static_cast<float>(static_cast<double>(*value) / 1000.0);
}

// Call this once per file and refresh, after reading the file: each call that keeps one uses up a
// place under the cap.
bool SensorList::keep_or_close(sys::KeptFile& file) {
  if (kept_ < kMaxKeptSensorFiles) {
    ++kept_;
    return true;
  }
  file.close();
  return false;
}

void SensorList::refresh() {
  sensors_.clear();
  // Places are handed out afresh in listing order, so a file kept last time can lose its place
  // when chips with lower numbers appear.
  kept_ = 0;
  std::map<std::string, Chip> chips;
  for (const auto& [number, name] : numbered_entries(hwmon_dir_, "hwmon")) {
    // extract takes out the map node itself, so a known chip keeps its open files and cached
    // texts; an empty node means a chip not seen at the last refresh.
    auto known = chips_.extract(name);
    Chip& chip = known.empty() ? chips[name] : chips.insert(std::move(known)).position->second;
    read_hwmon_chip(hwmon_dir_ + name + "/", chip);
  }
  chips_ = std::move(chips);  // closes the files of chips that went away
  // Thermal zones register hwmon chips of their own, so reading both would list each zone
  // twice; the zones are the fallback for hosts whose hwmon shows no temperature.
  std::map<std::string, Zone> zones;
  // Listed sensors count here, not readings: a hwmon sensor that gave no value still keeps the
  // zones out.
  if (sensors_.empty()) {
    for (const auto& [number, name] : numbered_entries(thermal_dir_, "thermal_zone")) {
      const std::string zone_dir = thermal_dir_ + name + "/";
      auto known = zones_.extract(name);
      Zone& zone = known.empty() ? zones.emplace(name, Zone(zone_dir + "temp")).first->second
                                 : zones.insert(std::move(known)).position->second;
      read_thermal_zone(zone_dir, name, zone);
    }
  }
  // When hwmon listed sensors, the new map is empty and this drops every zone kept from before.
  zones_ = std::move(zones);
}

// Works in two passes: the first reads all temperatures and settles which files stay open, the
// second builds the labels. One reopened file puts the name and model of the whole chip in doubt,
// so no label can be built before every sensor has been read.
void SensorList::read_hwmon_chip(const std::string& chip_dir, Chip& chip) {
  std::vector<std::uint64_t> numbers;
  (void)sys::for_each_entry(chip_dir.c_str(), [&numbers](std::string_view file) {
    if (!file.starts_with("temp")) return;
    // "temp1_input" splits into "temp1" and "_input" and gives 1, while "temp1_crit" is skipped. A
    // label file is enough to list a sensor, even if its input gives no reading.
    const std::size_t underscore = file.find('_');
    if (underscore == std::string_view::npos) return;
    const std::string_view suffix = file.substr(underscore);
    if (suffix != "_input" && suffix != "_label") return;
    if (const auto n = number_after(file.substr(0, underscore), "temp")) numbers.push_back(*n);
  });
  // A sensor with both files was found twice. unique removes only neighbouring duplicates, so the
  // sort has to come first.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

  std::map<std::uint64_t, ChipSensor> listed;
  std::vector<std::optional<float>> readings;
  bool device_changed = false;
  bool any_kept = false;
  for (const std::uint64_t n : numbers) {
    auto known = chip.sensors.extract(n);
    ChipSensor& sensor =
        known.empty()
            ? listed.emplace(n, ChipSensor(chip_dir + "temp" + std::to_string(n) + "_input"))
                  .first->second
            : listed.insert(std::move(known)).position->second;
    // Readings are added in ascending sensor number, which is also the order of the map, so the
    // second pass can pair them by position.
    readings.push_back(read_millidegrees(sensor.input));
    // Only a file that was kept can tell that the device behind it changed.
    if (sensor.labelled && sensor.kept && sensor.input.opened_by_last_read()) {
      device_changed = true;
    }
    // Until this line `kept` tells how the previous refresh left the file, which the test above
    // relies on.
    sensor.kept = keep_or_close(sensor.input);
    if (!sensor.kept) sensor.labelled = false;  // nothing tells when it would be stale
    any_kept = any_kept || sensor.kept;
  }
  chip.sensors = std::move(listed);
  if (numbers.empty()) return;

  if (!chip.named || device_changed || !any_kept) {
    chip.name = read_trimmed(chip_dir + "name");
    chip.model = read_trimmed(chip_dir + "device/model");
    chip.named = true;
    // The labels belong to the same device as the name and model, so the loop below has to read
    // them all again too.
    for (auto& [n, sensor] : chip.sensors) sensor.labelled = false;
  }
  std::size_t i = 0;
  for (auto& [n, sensor] : chip.sensors) {
    if (!sensor.labelled) {
      sensor.own_label = read_trimmed(chip_dir + "temp" + std::to_string(n) + "_label");
      sensor.labelled = true;
    }
    // The fallback goes into a copy, so the cached value stays what the label file gave.
    std::optional<std::string> own_label = sensor.own_label;
    if (!own_label || own_label->empty()) own_label = "temp" + std::to_string(n);
    // Chip name "coretemp", sensor 2 without a label and no model give "coretemp temp2"; absent or
    // empty parts leave no extra space.
    std::string label;
    for (const std::optional<std::string>* part :
         {&std::as_const(chip.name), &std::as_const(own_label), &std::as_const(chip.model)}) {
      if (!*part || (*part)->empty()) continue;
      if (!label.empty()) label.push_back(' ');
      label += **part;
    }
    sensors_.push_back({std::move(label), readings[i++]});
  }
}

void SensorList::read_thermal_zone(const std::string& zone_dir, const std::string& zone_name,
                                   Zone& zone) {
  const std::optional<float> celsius = read_millidegrees(zone.temp);
  // A file opened anew (and so one not kept) may belong to another zone than before.
  const bool reopened = zone.temp.opened_by_last_read();
  // The result is not needed: a file closed here is opened anew at the next reading, and that
  // alone renews the type.
  keep_or_close(zone.temp);
  if (!zone.typed || reopened) {
    zone.type = read_trimmed(zone_dir + "type");
    zone.typed = true;
  }
  // A zone with a missing or blank type goes by its directory name, so the label is not empty.
  std::string label = zone.type && !zone.type->empty() ? *zone.type : zone_name;
  sensors_.push_back({std::move(label), celsius});
}

}  // namespace larkspire::collectors::system
