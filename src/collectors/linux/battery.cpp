#include "collectors/linux/battery.h"

#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/utf8.h"
#include "collectors/linux/device_file.h"
#include "collectors/linux/class_members.h"
#include "collectors/linux/text.h"

namespace larkspire::collectors::linux {
namespace {

std::string battery_name(const std::string& directory) {
  const std::filesystem::path path(directory);
  const std::string last = path.filename().string();
  return last.empty() ? "battery" : base::utf8_lossy(last);
}

}  // namespace

base::Result<void> collect_battery(const LinuxHost& host, model::CollectorOutput& out) {
  const std::vector<std::string> supplies = LK_TRY(list_class_members(host.power_supply_dir));
  sys::ReadBuffer buffer;
  for (const std::string& supply : supplies) {
    const auto type = read_device_text(supply + "/type", buffer);
    if (!type || trim(*type) != "Battery") continue;

    const std::string name = battery_name(supply);
    std::optional<double> charge;
    if (const auto capacity = read_device_text(supply + "/capacity", buffer)) {
      charge = parse_number(trim(*capacity));
    }
    const auto status_text = read_device_text(supply + "/status", buffer);
    const std::string status = status_text ? std::string(trim(*status_text)) : "Unknown";

    const bool finite = charge && std::isfinite(*charge);
    // A non-finite value is written as null, and a buffered batch holding it could never be
    // read back for delivery; the snapshot shows it as null instead.
    if (finite) {
      out.metrics.push_back(
          model::MetricInput::make("battery", "battery.charge_percent", "percent", *charge)
              .with_label("battery", name));
    }
    base::FreeForm data = base::FreeForm::object();
    data.set("name", name);
    data.set("charge_percent", finite ? base::FreeForm(*charge) : base::FreeForm(nullptr));
    data.set("status", status);
    out.snapshots.push_back({.category = "battery", .data = std::move(data), .observed_at = {}});
  }
  return {};
}

}  // namespace larkspire::collectors::linux
