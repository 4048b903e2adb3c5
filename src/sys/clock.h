// The UTC wall clock.
#pragma once

#include "base/timestamp.h"

namespace larkspire::sys {

base::Timestamp now_utc();

}  // namespace larkspire::sys
