#include "collectors/linux/fans.h"

#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "collectors/linux/device_file.h"
#include "collectors/linux/class_members.h"
#include "collectors/linux/text.h"
#include "sys/dir_list.h"

namespace larkspire::collectors::linux {

base::Result<void> collect_fans(const LinuxHost& host, model::CollectorOutput& out) {
  const std::vector<std::string> chips = LK_TRY(list_class_members(host.hwmon_dir));
  sys::ReadBuffer buffer;
  // File name as listed (to open it) and as text (for the label).
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const std::string& chip : chips) {
    const auto name_text = read_device_text(chip + "/name", buffer);
    const std::string chip_name = name_text ? std::string(trim(*name_text)) : "unknown";

    inputs.clear();
    auto listed = sys::for_each_entry(chip.c_str(), [&inputs](std::string_view entry) {
      const std::string name = base::utf8_lossy(entry);
      if (name.starts_with("fan") && name.ends_with("_input")) inputs.emplace_back(entry, name);
    });
    if (!listed) continue;  // a chip that vanished or cannot be listed just has no fans

    std::string path;
    for (const auto& [file, input] : inputs) {
      path.assign(chip).append("/").append(file);
      const auto text = read_device_text(path, buffer);
      if (!text) continue;
      const auto rpm = parse_number(trim(*text));
      // A non-finite value is written as null, and a buffered batch holding it could never
      // be read back for delivery.
      if (!rpm || !std::isfinite(*rpm)) continue;
      out.metrics.push_back(model::MetricInput::make("fan", "fan.speed_rpm", "rpm", *rpm)
                                .with_label("sensor", chip_name)
                                .with_label("input", input));
    }
  }
  return {};
}

}  // namespace larkspire::collectors::linux
