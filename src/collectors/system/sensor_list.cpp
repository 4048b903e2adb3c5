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
  return parse_unsigned(name.substr(prefix.size()));
}

// Names like "hwmon3" or "thermal_zone1" under `dir`, in numeric order.
std::vector<std::pair<std::uint64_t, std::string>> numbered_entries(const std::string& dir,
                                                                    std::string_view prefix) {
  std::vector<std::pair<std::uint64_t, std::string>> found;
  (void)sys::for_each_entry(dir.c_str(), [&](std::string_view name) {
    if (const auto n = number_after(name, prefix)) found.emplace_back(*n, name);
  });
  std::sort(found.begin(), found.end());
  return found;
}

// sysfs gives millidegrees Celsius.
std::optional<float> millidegrees(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto value = parse_signed(*text);
  if (!value) return std::nullopt;
  return static_cast<float>(static_cast<double>(*value) / 1000.0);
}

}  // namespace

SensorList::SensorList(const std::string& root)
    : hwmon_dir_(sys::under_root(root, "/sys/class/hwmon/")),
      thermal_dir_(sys::under_root(root, "/sys/class/thermal/")) {
  refresh();
}

std::optional<std::string> SensorList::read_trimmed(const std::string& path) {
  const auto text = sys::read_file(path.c_str(), buffer_, kMaxAttributeBytes);
  if (!text) return std::nullopt;
  return base::utf8_lossy(trim_ascii(*text));
}

void SensorList::refresh() {
  sensors_.clear();
  for (const auto& [number, name] : numbered_entries(hwmon_dir_, "hwmon")) {
    read_hwmon_chip(hwmon_dir_ + name + "/");
  }
  // Thermal zones register hwmon chips of their own, so reading both would list each zone
  // twice; the zones are the fallback for hosts whose hwmon shows no temperature.
  if (!sensors_.empty()) return;
  for (const auto& [number, name] : numbered_entries(thermal_dir_, "thermal_zone")) {
    read_thermal_zone(thermal_dir_ + name + "/", name);
  }
}

void SensorList::read_hwmon_chip(const std::string& chip_dir) {
  std::vector<std::uint64_t> numbers;
  (void)sys::for_each_entry(chip_dir.c_str(), [&numbers](std::string_view file) {
    if (!file.starts_with("temp")) return;
    const std::size_t underscore = file.find('_');
    if (underscore == std::string_view::npos) return;
    const std::string_view suffix = file.substr(underscore);
    if (suffix != "_input" && suffix != "_label") return;
    if (const auto n = number_after(file.substr(0, underscore), "temp")) numbers.push_back(*n);
  });
  if (numbers.empty()) return;
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

  const std::optional<std::string> chip = read_trimmed(chip_dir + "name");
  const std::optional<std::string> model = read_trimmed(chip_dir + "device/model");
  for (const std::uint64_t n : numbers) {
    const std::string prefix = chip_dir + "temp" + std::to_string(n);
    std::optional<std::string> own_label = read_trimmed(prefix + "_label");
    if (!own_label || own_label->empty()) own_label = "temp" + std::to_string(n);
    std::string label;
    for (const std::optional<std::string>* part : {&chip, &std::as_const(own_label), &model}) {
      if (!*part || (*part)->empty()) continue;
      if (!label.empty()) label.push_back(' ');
      label += **part;
    }
    sensors_.push_back({std::move(label), millidegrees(read_trimmed(prefix + "_input"))});
  }
}

void SensorList::read_thermal_zone(const std::string& zone_dir, const std::string& zone_name) {
  std::optional<std::string> type = read_trimmed(zone_dir + "type");
  std::string label = type && !type->empty() ? std::move(*type) : std::string(zone_name);
  sensors_.push_back({std::move(label), millidegrees(read_trimmed(zone_dir + "temp"))});
}

}  // namespace larkspire::collectors::system
