// The host name the kernel reports.
#pragma once

#include <string>

#include "base/result.h"

namespace larkspire::sys {

base::Result<std::string> host_name();

}  // namespace larkspire::sys
