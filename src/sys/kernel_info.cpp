/*
 * Copies two of uname's fixed-size fields into strings the caller owns, or returns the system
 * error.
 */
#include "sys/kernel_info.h"

#include <sys/utsname.h>

#include <cerrno>

namespace larkspire::sys {

base::Result<KernelInfo> kernel_info() {
  struct utsname names {};
  if (::uname(&names) != 0) {
    return base::fail(base::system_error(errno));
  }
  return KernelInfo{.release = names.release, .machine = names.machine};
}

}  // namespace larkspire::sys
