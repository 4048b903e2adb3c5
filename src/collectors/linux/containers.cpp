#include "collectors/linux/containers.h"

#include "base/json_parser.h"
#include "base/json_read.h"
#include "collectors/linux/text.h"
#include "collectors/linux/tool_json.h"

namespace larkspire::collectors::linux {

model::SnapshotInput container_snapshot(std::string_view output) {
  base::FreeForm items = base::FreeForm::array();
  for (const std::string_view line : output_lines(output)) {
    auto document = base::parse_json(line, kToolJsonMaxDepth);
    if (!document) continue;
    items.push_back(base::to_free_form(*document));
  }
  base::FreeForm data = base::FreeForm::object();
  data.set("items", std::move(items));
  data.set("runtime", "docker");
  return {.category = "container", .data = std::move(data), .observed_at = {}};
}

base::Result<void> collect_containers(const LinuxHost& host, model::CollectorOutput& out) {
  const auto output = host.tools.run("docker", {"ps", "--all", "--format", "{{json .}}"}, {0});
  if (output) out.snapshots.push_back(container_snapshot(*output));
  return {};
}

}  // namespace larkspire::collectors::linux
