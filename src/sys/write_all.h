// Raw descriptor writes for output that must reach its reader immediately.
#pragma once

#include <string_view>

namespace larkspire::sys {

// Writes all bytes, retrying on EINTR and short writes; returns false on failure.
bool write_all(int fd, std::string_view bytes);

}  // namespace larkspire::sys
