// Memory and swap sizes from /proc/meminfo.
#pragma once

#include <cstdint>
#include <string_view>

namespace larkspire::collectors::system {

struct MemoryReading {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  std::uint64_t swap_total_bytes = 0;
  std::uint64_t swap_free_bytes = 0;
};

// Missing lines read as 0, except that kernels without MemAvailable get the old estimate
// MemFree + Buffers + Cached.
MemoryReading parse_meminfo(std::string_view text);

}  // namespace larkspire::collectors::system
