// Processor time counters from /proc/stat and the usage figure between two readings.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace larkspire::collectors::system {

struct CpuTicks {
  std::uint64_t busy = 0;   // everything but idle and iowait
  std::uint64_t total = 0;  // user, nice, system, idle, iowait, irq, softirq, steal
};

struct CoreTicks {
  std::uint32_t id = 0;  // N of "cpuN"
  CpuTicks ticks;
};

struct CpuTimes {
  CpuTicks all;                  // the "cpu" line: every logical processor together
  std::vector<CoreTicks> cores;  // the "cpuN" lines in file order
};

// Fills `out` (its vector is reused). Fails without a "cpu" line or on a malformed one.
base::Result<void> parse_proc_stat(std::string_view text, CpuTimes& out);

// Busy share of the time between two readings in percent; 0 when no time passed or the
// counters went backwards (a processor that came back online starts from zero).
float usage_percent(const CpuTicks& before, const CpuTicks& after);

}  // namespace larkspire::collectors::system
