#include "collectors/system/process_snapshot.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "collectors/system/text.h"

namespace larkspire::collectors::system {
namespace {

// Highest first. NaN cannot be ordered against a number; treating it as equal to every
// figure would make the comparison intransitive and could leave the numbers out of order
// (and is undefined for std::stable_sort), so NaN ranks last instead.
bool busier(const Process* a, const Process* b) {
  if (std::isnan(a->cpu_percent)) return false;
  if (std::isnan(b->cpu_percent)) return true;
  return a->cpu_percent > b->cpu_percent;
}

base::FreeForm process_item(const Process& process) {
  base::FreeForm item = base::FreeForm::object();
  item.set("pid", process.pid);
  item.set("name", base::utf8_lossy(process.name));
  if (std::isfinite(process.cpu_percent)) {
    // Widened without rounding: 12.3f is written as 12.300000190734863.
    item.set("cpu_percent", static_cast<double>(process.cpu_percent));
  } else {
    item.set("cpu_percent", nullptr);
  }
  item.set("memory_bytes", process.memory_bytes);
  item.set("virtual_memory_bytes", process.virtual_memory_bytes);
  item.set("status", state_word(process.state));
  if (process.executable) {
    item.set("executable", base::utf8_lossy(*process.executable));
  } else {
    item.set("executable", nullptr);
  }
  return item;
}

}  // namespace

std::string state_word(char state) {
  switch (state) {
    case 'R':
      return "run";
    case 'S':
      return "sleep";
    case 'D':
      return "uninterruptibledisksleep";
    case 'I':
      return "idle";
    case 'T':
      return "stop";
    case 't':
      return "tracing";
    case 'Z':
      return "zombie";
    case 'X':
    case 'x':
      return "dead";
    case 'K':
      return "wakekill";
    case 'W':
      return "waking";
    case 'P':
      return "parked";
    default:
      break;
  }
  return "unknown(" + std::to_string(static_cast<unsigned char>(state)) + ")";
}

model::SnapshotInput process_snapshot(std::vector<const Process*>& processes) {
  std::stable_sort(processes.begin(), processes.end(), busier);
  const std::size_t kept = std::min(processes.size(), kMaxSnapshotProcesses);
  base::FreeForm items = base::FreeForm::array();
  items.items().reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    items.push_back(process_item(*processes[i]));
  }
  base::FreeForm data = base::FreeForm::object();
  data.set("items", std::move(items));
  data.set("total", processes.size());
  return model::SnapshotInput{.category = "process", .data = std::move(data), .observed_at = {}};
}

}  // namespace larkspire::collectors::system
