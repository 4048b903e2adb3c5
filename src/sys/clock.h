// The UTC wall clock: the one place the agent reads it.
#pragma once

#include "base/timestamp.h"

namespace larkspire::sys {

base::Timestamp now_utc();

}  // namespace larkspire::sys
