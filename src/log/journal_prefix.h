// The journal's priority prefix: on a stream that journald reads, a line starting "<N>" is
// stored with priority N and without the prefix, so operators can filter by level.
#pragma once

#include <string>
#include <string_view>

#include "log/log.h"

namespace larkspire::log {

// "<3>" for ERROR, "<4>" WARN, "<6>" INFO, "<7>" DEBUG and TRACE.
std::string_view journal_prefix(Level level);

// `text` with `prefix` before each of its lines (empty lines included); a last line without
// a newline gets one too.
std::string prefix_lines(std::string_view text, std::string_view prefix);

}  // namespace larkspire::log
