#include "sys/process_id.h"

#include <unistd.h>

namespace larkspire::sys {

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace larkspire::sys
