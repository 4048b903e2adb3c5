// Reads a text file line by line through a reused buffer, for files that may be far larger
// than what the caller keeps of them (the mount table of a host with thousands of mounts).
#pragma once

#include <functional>
#include <string_view>

#include "base/result.h"
#include "sys/read_buffer.h"

namespace larkspire::sys {

// Calls `visit` once per line, without its line feed; a last line without one counts too.
// The file is read whole whatever its size; memory grows only to the longest line. The line
// is valid only during the call. An error to open or read the file ends the reading (lines
// already visited stay visited).
base::Result<void> for_each_line(const char* path, ReadBuffer& buffer,
                                 const std::function<void(std::string_view line)>& visit);

}  // namespace larkspire::sys
