// Opening a file by path, retried while a signal interrupts the call.
#pragma once

#include <cstdint>

namespace larkspire::sys {

// open(2) with O_CLOEXEC added; the descriptor, or -1 with errno set.
int open_retrying(const char* path, int flags, std::uint32_t mode = 0);

}  // namespace larkspire::sys
