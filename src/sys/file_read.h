// Reads a small file whole into a reused buffer: one open, one read loop, a size cap.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "sys/read_buffer.h"

namespace larkspire::sys {

// Large enough for /proc/stat on hosts with hundreds of processors.
inline constexpr std::size_t kMaxSmallFileBytes = std::size_t{4} * 1024 * 1024;

// The view stays valid until the buffer is used again. A file longer than `max_bytes` is an
// error rather than a silently cut text, which a parser would misread.
base::Result<std::string_view> read_file(const char* path, ReadBuffer& buffer,
                                         std::size_t max_bytes = kMaxSmallFileBytes);

}  // namespace larkspire::sys
