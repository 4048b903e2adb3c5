/*
 * Cuts the first figure of the uptime text down to whole seconds without rounding: "99.98 5.00"
 * gives 99.
 */
#include "collectors/system/uptime.h"

#include "collectors/system/text.h"

namespace larkspire::collectors::system {

std::optional<std::uint64_t> parse_uptime(std::string_view text) {
  text = trim_ascii(text);
  // With a single figure the search gives npos, which min turns into the text's length.
  const std::size_t end = std::min(text.find_first_of(" \t"), text.size());
  const std::string_view first = text.substr(0, end);
  const std::size_t dot = first.find('.');
  const std::string_view whole = first.substr(0, dot);
  if (dot != std::string_view::npos) {
    const std::string_view fraction = first.substr(dot + 1);
    // The fraction is checked although its value is dropped: "12" is accepted, but "12." and
    // "12.x" give nothing.
    if (fraction.empty() || !parse_unsigned(fraction)) return std::nullopt;
  }
  return parse_unsigned(whole);
}

}  // namespace larkspire::collectors::system
