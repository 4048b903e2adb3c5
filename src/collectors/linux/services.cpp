#include "collectors/linux/services.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "collectors/linux/text.h"

namespace larkspire::collectors::linux {

model::SnapshotInput service_snapshot(std::string_view output) {
  nlohmann::json items = nlohmann::json::array();
  for (const std::string_view line : output_lines(output)) {
    const std::vector<std::string_view> fields = split_whitespace(line);
    if (fields.size() < 4) continue;
    items.push_back({{"name", std::string(fields[0])},
                     {"load_state", std::string(fields[1])},
                     {"active_state", std::string(fields[2])},
                     {"sub_state", std::string(fields[3])}});
  }
  nlohmann::json data = nlohmann::json::object();
  data["items"] = std::move(items);
  return {.category = "service", .data = std::move(data), .observed_at = {}};
}

base::Result<void> collect_services(const LinuxHost& host, model::CollectorOutput& out) {
  const auto output = host.tools.run(
      "systemctl",
      {"list-units", "--type=service", "--all", "--no-legend", "--no-pager", "--plain"}, {0});
  if (output) out.snapshots.push_back(service_snapshot(*output));
  return {};
}

}  // namespace larkspire::collectors::linux
