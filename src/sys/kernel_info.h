// What the running kernel says about itself (uname).
#pragma once

#include <string>

#include "base/result.h"

namespace larkspire::sys {

struct KernelInfo {
  std::string release;  // e.g. "6.1.0-18-amd64"
  std::string machine;  // e.g. "x86_64"
};

base::Result<KernelInfo> kernel_info();

}  // namespace larkspire::sys
