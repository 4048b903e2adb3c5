// One process's /proc/PID/stat line: the only file the process table reads besides the
// exe link, since it already holds the name, state, times and sizes.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace larkspire::collectors::system {

struct ProcessStat {
  std::string_view name;         // the comm field, a view into the parsed text
  char state = '\0';             // '\0' when the field is empty
  std::uint64_t cpu_ticks = 0;   // utime + stime
  std::uint64_t start_time = 0;  // ticks after boot; tells a reused pid from the old process
  std::uint64_t virtual_bytes = 0;
  std::uint64_t resident_pages = 0;
};

// The name lies between the first '(' and the last ')', since it may itself hold spaces
// and parentheses.
base::Result<ProcessStat> parse_process_stat(std::string_view text);

}  // namespace larkspire::collectors::system
