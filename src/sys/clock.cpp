#include "sys/clock.h"

#include <chrono>
#include <cstdint>
#include <ctime>

namespace larkspire::sys {

// Read here rather than through std::chrono::system_clock: a C++ library built with a 32-bit
// time_t (Debian 12's on 32-bit ARM) reads the clock through it and goes wrong after
// 2038-01-19, whatever this program is built with. Our own timespec is 64-bit everywhere.
static_assert(sizeof(::timespec::tv_sec) == 8, "the wall clock needs a 64-bit time_t");

base::Timestamp now_utc() {
  ::timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return base::Timestamp{std::chrono::seconds{static_cast<std::int64_t>(now.tv_sec)} +
                         std::chrono::nanoseconds{static_cast<std::int64_t>(now.tv_nsec)}};
}

}  // namespace larkspire::sys
