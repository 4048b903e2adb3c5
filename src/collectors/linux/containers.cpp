#include "collectors/linux/containers.h"

#include <nlohmann/json.hpp>

#include "base/json_parser.h"
#include "base/json_read.h"
#include "collectors/linux/linux_collector.h"
#include "collectors/linux/text.h"
#include "collectors/linux/tool_json.h"

namespace larkspire::collectors::linux {

model::SnapshotInput container_snapshot(std::string_view output) {
  nlohmann::json items = nlohmann::json::array();
  for (const std::string_view line : output_lines(output)) {
    auto document = base::parse_json(line, kToolJsonMaxDepth);
    if (!document) continue;
    items.push_back(base::to_free_form(*document));
  }
  nlohmann::json data = nlohmann::json::object();
  data["items"] = std::move(items);
  data["runtime"] = "docker";
  return {.category = "container", .data = std::move(data), .observed_at = {}};
}

void LinuxCollector::collect_containers(model::CollectorOutput& out) {
  const auto output = run_accepting("docker", {"ps", "--all", "--format", "{{json .}}"}, {0});
  if (!output) return;
  out.snapshots.push_back(container_snapshot(*output));
}

}  // namespace larkspire::collectors::linux
