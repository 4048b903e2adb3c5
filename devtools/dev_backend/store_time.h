// Conversions between instants and the integer nanoseconds the tables hold.
#pragma once

#include <cstdint>

#include "base/timestamp.h"

namespace larkspire::devtools::dev_backend {

inline std::int64_t to_stored(base::Timestamp t) { return t.time_since_epoch().count(); }

inline base::Timestamp from_stored(std::int64_t nanoseconds) {
  return base::Timestamp(std::chrono::nanoseconds(nanoseconds));
}

}  // namespace larkspire::devtools::dev_backend
