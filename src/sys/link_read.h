// Reads the target of a symbolic link (such as /proc/PID/exe) into a reused buffer.
#pragma once

#include <string_view>

#include "base/result.h"
#include "sys/read_buffer.h"

namespace larkspire::sys {

// The view stays valid until the buffer is used again.
base::Result<std::string_view> read_link(const char* path, ReadBuffer& buffer);

}  // namespace larkspire::sys
