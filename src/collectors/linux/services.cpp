/*
 * Turns the unit list that systemctl prints into one "service" snapshot; collect_services runs the
 * tool, and service_snapshot does the parsing on plain text without needing a host.
 */
#include "collectors/linux/services.h"

#include <string>
#include <vector>

#include "collectors/linux/text.h"

namespace larkspire::collectors::linux {

model::SnapshotInput service_snapshot(std::string_view output) {
  base::FreeForm items = base::FreeForm::array();
  for (const std::string_view line : output_lines(output)) {
    const std::vector<std::string_view> fields = split_whitespace(line);
    if (fields.size() < 4) continue;
    items.push_back(base::FreeForm::object({{"name", fields[0]},
                                            {"load_state", fields[1]},
                                            {"active_state", fields[2]},
                                            {"sub_state", fields[3]}}));
  }
  base::FreeForm data = base::FreeForm::object();
  data.set("items", std::move(items));
  // Output without a usable line still gives a snapshot, with an empty items array.
  return {.category = "service", .data = std::move(data), .observed_at = {}};
}

base::Result<void> collect_services(const LinuxHost& host, model::CollectorOutput& out) {
  // The fields are taken by position: --no-legend drops the heading and summary lines, and --plain
  // drops the status bullets that would otherwise shift the name out of the first field.
  const auto output = host.tools.run(
      "systemctl",
      {"list-units", "--type=service", "--all", "--no-legend", "--no-pager", "--plain"}, {0});
  if (output) out.snapshots.push_back(service_snapshot(*output));
  return {};
}

}  // namespace larkspire::collectors::linux
