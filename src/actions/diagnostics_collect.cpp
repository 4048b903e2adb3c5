/*
 * Takes one fresh reading of the host and flattens it into a single result object. The given root
 * feeds both the system reading and the operating-system text, while architecture, host name and
 * kernel version come from calls that take no root. A text that cannot be determined becomes null,
 * so one unknown value does not cost the others.
 */
#include "actions/diagnostics_collect.h"

#include <cstdint>
#include <optional>

#include "collectors/system/host_identity.h"
#include "collectors/system/os_release.h"
#include "collectors/system/system_info.h"

namespace larkspire::actions {
namespace {

namespace host = collectors::system;

base::FreeForm text_or_null(std::optional<std::string> text) {
  return text ? base::FreeForm(std::move(*text)) : base::FreeForm();
}

}  // namespace

base::FreeForm collect_diagnostics(const std::string& root) {
  // A new instance is a full first reading of processors, memory and processes.
  const host::SystemInfo info(root);
  const host::MemoryReading& memory = info.memory();
  // The subtraction is unsigned, so it is clamped at 0: 100 total and 120 available would
  // otherwise wrap to a huge number.
  const std::uint64_t used =
      memory.total_bytes > memory.available_bytes ? memory.total_bytes - memory.available_bytes
                                                  : 0;
  return base::FreeForm::object({
      {"architecture", host::architecture()},
      {"hostname", text_or_null(host::host_name())},
      {"kernel_version", text_or_null(host::kernel_version())},
      {"operating_system", text_or_null(host::long_os_version(root))},
      {"process_count", static_cast<std::uint64_t>(info.processes().size())},
      {"total_memory_bytes", memory.total_bytes},
      {"uptime_seconds", info.uptime_seconds()},
      {"used_memory_bytes", used},
  });
}

}  // namespace larkspire::actions
