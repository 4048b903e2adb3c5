/*
 * Converts getrusage's peak for the calling process to bytes, or gives 0 when the call fails.
 */
#include "sys/peak_rss.h"

#include <sys/resource.h>

namespace larkspire::sys {

std::uint64_t peak_resident_bytes() {
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) {
    return 0;
  }
  // Linux reports kibibytes.
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024U;
}

}  // namespace larkspire::sys
