// Reads one /sys attribute file as text.
#pragma once

#include <optional>
#include <string>

#include "sys/read_buffer.h"

namespace larkspire::collectors::linux {

// The whole file, or nothing when it cannot be opened or read or is not valid UTF-8.
std::optional<std::string> read_device_text(const std::string& path, sys::ReadBuffer& buffer);

}  // namespace larkspire::collectors::linux
