// The "system" handle of the system-information facility: processors, memory, the process
// table and the uptime, read from /proc under a root directory. Usage figures are rates
// between two readings, so one instance lives as long as its collector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collectors/system/meminfo.h"
#include "collectors/system/proc_stat.h"
#include "collectors/system/process_table.h"
#include "sys/kept_file.h"
#include "sys/read_buffer.h"

namespace larkspire::collectors::system {

class SystemInfo {
 public:
  // Takes the first reading, which is the reference for the usage figures of the next.
  explicit SystemInfo(std::string root = "/");

  // Renews processors, memory, processes and uptime. Whatever cannot be read is zero or
  // absent.
  void refresh();

  // Percent, 0 to 100, since the previous reading.
  [[nodiscard]] float global_cpu_usage() const { return global_usage_; }
  // One figure per logical processor in /proc/stat order.
  [[nodiscard]] const std::vector<float>& core_usages() const { return core_usages_; }
  [[nodiscard]] const MemoryReading& memory() const { return memory_; }
  [[nodiscard]] const ProcessTable& processes() const { return processes_; }
  [[nodiscard]] std::uint64_t uptime_seconds() const { return uptime_seconds_; }

 private:
  double refresh_processors();  // returns the elapsed ticks of one processor

  std::string root_;
  // Kept open: they are read at every pass.
  sys::KeptFile stat_;
  sys::KeptFile meminfo_;
  sys::KeptFile uptime_;
  sys::ReadBuffer buffer_;
  CpuTimes previous_;
  CpuTimes current_;
  bool have_previous_ = false;
  float global_usage_ = 0.0F;
  std::vector<float> core_usages_;
  MemoryReading memory_;
  ProcessTable processes_;
  std::uint64_t uptime_seconds_ = 0;
};

}  // namespace larkspire::collectors::system
