/*
 * Trims text and parses whole decimal numbers, giving nothing unless the entire text is a number
 * that fits. The parsers do not skip white space, so a text that ends in a line feed has to be
 * trimmed first.
 */
#include "collectors/system/text.h"

#include <charconv>
#include <cstdint>

namespace larkspire::collectors::system {

// The result is a view into the argument's bytes and is valid only as long as they are.
std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports success for "12a" with 12 and stops at the letter, so the end has to be
  // compared too.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_signed(std::string_view text) {
  std::int64_t value = 0;
  if (text.empty() || text.front() == '+') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace larkspire::collectors::system
