/*
 * Returns getpid and geteuid as unsigned 32-bit values, with nothing cached here.
 */
#include "sys/process_id.h"

#include <unistd.h>

namespace larkspire::sys {

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t effective_user_id() { return static_cast<std::uint32_t>(::geteuid()); }

}  // namespace larkspire::sys
