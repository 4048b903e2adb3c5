/*
 * Reads processors, memory, processes and uptime from /proc under one root. The processors come
 * first in refresh, because the elapsed ticks found there are the divisor for the usage of each
 * process. Processor usage compares previous_ with current_, which swap places after each good
 * reading.
 */
#include "collectors/system/system_info.h"

#include "collectors/system/uptime.h"
#include "sys/rooted_path.h"

namespace larkspire::collectors::system {
namespace {

// The same position is tried first and then the id is searched: with cores 0, 1, 2 before and 0, 2
// now, core 2 has moved from position 2 to 1. nullptr means there is no earlier figure.
const CpuTicks* find_core(const CpuTimes& times, std::size_t position, std::uint32_t id) {
  if (position < times.cores.size() && times.cores[position].id == id) {
    return &times.cores[position].ticks;
  }
  for (const CoreTicks& core : times.cores) {
    if (core.id == id) return &core.ticks;
  }
  return nullptr;
}

}  // namespace

// The other members are built from root_, since the argument has been moved from; root_ must stay
// declared ahead of them.
SystemInfo::SystemInfo(std::string root)
    : root_(std::move(root)),
      stat_(sys::under_root(root_, "/proc/stat")),
      meminfo_(sys::under_root(root_, "/proc/meminfo")),
      uptime_(sys::under_root(root_, "/proc/uptime")),
      processes_(root_) {
  refresh();
}

void SystemInfo::refresh() {
  const double elapsed_ticks = refresh_processors();

  const auto meminfo = meminfo_.read(buffer_);
  memory_ = meminfo ? parse_meminfo(*meminfo) : MemoryReading{};

  processes_.refresh(elapsed_ticks);

  const auto uptime = uptime_.read(buffer_);
  uptime_seconds_ = uptime ? parse_uptime(*uptime).value_or(0) : 0;
}

double SystemInfo::refresh_processors() {
  const auto text = stat_.read(buffer_);
  if (!text || !parse_proc_stat(*text, current_)) {
    // The next good reading then serves only as a reference, and the 0 returned gives every
    // process a usage of 0.
    have_previous_ = false;
    global_usage_ = 0.0F;
    core_usages_.clear();
    return 0.0;
  }
  core_usages_.resize(current_.cores.size());
  double elapsed_ticks = 0.0;
  if (have_previous_) {
    global_usage_ = usage_percent(previous_.all, current_.all);
    for (std::size_t i = 0; i < current_.cores.size(); ++i) {
      const CpuTicks* before = find_core(previous_, i, current_.cores[i].id);
      core_usages_[i] = before != nullptr ? usage_percent(*before, current_.cores[i].ticks) : 0.0F;
    }
    // A total that did not grow leaves the elapsed ticks at 0, and the unsigned difference below
    // cannot wrap.
    if (current_.all.total > previous_.all.total) {
      // The "cpu" line adds up every processor; one processor's share is the wall time.
      const std::size_t count = current_.cores.empty() ? 1 : current_.cores.size();
      // With 4 cores, a total that grew by 400 ticks means 100 ticks of wall time.
      elapsed_ticks = static_cast<double>(current_.all.total - previous_.all.total) /
                      static_cast<double>(count);
    }
  } else {
    global_usage_ = 0.0F;
    std::fill(core_usages_.begin(), core_usages_.end(), 0.0F);
  }
  std::swap(previous_, current_);
  have_previous_ = true;
  return elapsed_ticks;
}

}  // namespace larkspire::collectors::system
