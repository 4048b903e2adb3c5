#include "sys/host_name.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

namespace larkspire::sys {

base::Result<std::string> host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name) != 0) {
    return base::fail(base::system_error(errno));
  }
  // POSIX leaves termination unspecified when the name was cut.
  name[HOST_NAME_MAX] = '\0';
  return std::string(name);
}

}  // namespace larkspire::sys
