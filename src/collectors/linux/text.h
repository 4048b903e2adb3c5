// How the Linux collector reads text from /sys files and tool output: Unicode trimming,
// output lines, white-space fields and decimal numbers.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace larkspire::collectors::linux {

// Without leading and trailing Unicode white space (the line feed ending /sys files, but also
// no-break and other wide spaces a tool may print). Bytes that do not form UTF-8 are kept.
std::string_view trim(std::string_view text);

// The output split at each line feed, one carriage return before it removed; a final line
// feed makes no empty last line.
std::vector<std::string_view> output_lines(std::string_view text);

// The fields between runs of Unicode white space; none at either end.
std::vector<std::string_view> split_whitespace(std::string_view text);

// A decimal floating-point number from trimmed text: optional sign, digits with an optional
// fraction and exponent, or inf, infinity and nan in any letter case. Magnitudes beyond the
// range of a double become infinity or zero. Nothing on any other text.
std::optional<double> parse_number(std::string_view text);

}  // namespace larkspire::collectors::linux
