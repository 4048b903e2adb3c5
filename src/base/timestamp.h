// UTC instants with nanosecond resolution and their RFC 3339 text forms.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace larkspire::base {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z": the shortest of 0, 3, 6 or 9 fraction
// digits that shows every non-zero digit.
std::string format_rfc3339(Timestamp t);

// The log form: always exactly six fraction digits (microseconds, truncated).
std::string format_rfc3339_micros(Timestamp t);

// Any UTC offset; "T", "t" or a space between date and time; whitespace before the offset;
// "Z" or "z" for UTC. Fractions longer than nine digits are truncated.
Result<Timestamp> parse_rfc3339(std::string_view text);

}  // namespace larkspire::base
