/*
 * Asks sysconf once, on the first call, and falls back to 4096 without a positive answer.
 */
#include "sys/page_size.h"

#include <unistd.h>

namespace larkspire::sys {

std::uint64_t page_size() {
  static const std::uint64_t size = [] {
    const long value = ::sysconf(_SC_PAGESIZE);
    return value > 0 ? static_cast<std::uint64_t>(value) : 4096U;
  }();
  return size;
}

}  // namespace larkspire::sys
