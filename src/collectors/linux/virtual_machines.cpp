/*
 * Lists libvirt's domains, running or shut off, as one snapshot with an item for each name.
 */
#include "collectors/linux/virtual_machines.h"

#include <string>

#include "collectors/linux/text.h"

namespace larkspire::collectors::linux {

model::SnapshotInput virtual_machine_snapshot(std::string_view output) {
  base::FreeForm items = base::FreeForm::array();
  for (const std::string_view line : output_lines(output)) {
    const std::string_view name = trim(line);
    if (name.empty()) continue;
    items.push_back(base::FreeForm::object({{"name", name}, {"hypervisor", "libvirt"}}));
  }
  base::FreeForm data = base::FreeForm::object();
  data.set("items", std::move(items));
  return {.category = "virtual_machine", .data = std::move(data), .observed_at = {}};
}

base::Result<void> collect_virtual_machines(const LinuxHost& host, model::CollectorOutput& out) {
  const auto output = host.tools.run("virsh", {"list", "--all", "--name"}, {0});
  // Empty output still gives a snapshot with an empty list, which tells a host without domains
  // from one where virsh failed.
  if (output) out.snapshots.push_back(virtual_machine_snapshot(*output));
  // A failed virsh is not an error of the section, so success is returned either way.
  return {};
}

}  // namespace larkspire::collectors::linux
