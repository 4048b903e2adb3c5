#include "sys/clock.h"

#include <chrono>

namespace larkspire::sys {

base::Timestamp now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace larkspire::sys
