/*
 * Splits and trims text as UTF-8 and reads decimal numbers from it. trim and split_whitespace find
 * white space by decoding one character at a time, while parse_number checks the syntax with
 * decimal_shape before std::from_chars computes the value. The string views returned here point
 * into the caller's text, which must outlive them.
 */
#include "collectors/linux/text.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "base/ascii.h"
#include "base/utf8.h"

namespace larkspire::collectors::linux {
namespace {

// The White_Space property of Unicode.
bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point of the well-formed sequence of `length` bytes at `pos`.
std::uint32_t decode(std::string_view text, std::size_t pos, std::size_t length) {
  // The cast matters where char is signed: a byte from 0x80 up would otherwise widen to a negative
  // number and spoil the masks and shifts.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1FU) << 6U) | (byte(1) & 0x3FU);
    case 3:
      // The bytes E2 80 89 give 0x2000 | 0x000 | 0x09 = 0x2009, a thin space, which is_white_space
      // accepts.
      return ((byte(0) & 0x0FU) << 12U) | ((byte(1) & 0x3FU) << 6U) | (byte(2) & 0x3FU);
    default:
      return ((byte(0) & 0x07U) << 18U) | ((byte(1) & 0x3FU) << 12U) |
             ((byte(2) & 0x3FU) << 6U) | (byte(3) & 0x3FU);
  }
}

// Length of the white-space character at `pos`, or 0 when there is none there.
std::size_t space_at(std::string_view text, std::size_t pos) {
  const std::size_t length = base::utf8_sequence_length(text, pos);
  // Bytes that are not well-formed UTF-8 count as ordinary text, and decode is not called on them.
  if (length == 0) return 0;
  return is_white_space(decode(text, pos, length)) ? length : 0;
}

// Length of the white-space character that ends just before `end`, or 0.
std::size_t space_before(std::string_view text, std::size_t end) {
  std::size_t start = end;
  // A sequence is at most four bytes: one lead byte and up to three continuation bytes.
  while (start > 0 && end - start < 4) {
    --start;
    // Continuation bytes have the top bits 10; the first byte without them is where the character
    // should begin.
    if ((static_cast<std::uint8_t>(text[start]) & 0xC0U) != 0x80U) break;
  }
  if (start == end) return 0;
  const std::size_t length = base::utf8_sequence_length(text, start);
  // The sequence must fill the gap exactly. For a space followed by a stray 0x80, start lands on
  // the space, whose length 1 is not 2, so nothing is trimmed.
  if (length != end - start) return 0;
  return is_white_space(decode(text, start, length)) ? length : 0;
}

// Folds ASCII letters of `text` only, so `lower` must already be in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Checks the decimal syntax of an unsigned number and, for a value from_chars reports out of
// range, tells overflow from underflow by the position of the first significant digit.
struct DecimalShape {
  bool valid = false;
  // Has a meaning only when from_chars reports the value as out of range.
  bool too_large_when_out_of_range = false;
};

// The whole text must match; anything left over gives an invalid shape. For "250e306" the first
// digit stands at 10^2, and 2 + 306 = 308 is positive, so it overflows. For "0.004e-330" it stands
// at 10^-3, and -3 - 330 = -333 means underflow.
DecimalShape decimal_shape(std::string_view text) {
  std::size_t pos = 0;
  std::int64_t first_significant = 0;  // decimal exponent of the first non-zero digit
  bool seen_significant = false;
  std::size_t digits = 0;
  std::int64_t integer_digits_after_significant = 0;
  while (pos < text.size() && base::is_ascii_digit(text[pos])) {
    if (text[pos] != '0') seen_significant = true;
    // Leading zeros are not counted: "0070" counts 2 digits, so its first significant digit stands
    // at 10^1.
    if (seen_significant) ++integer_digits_after_significant;
    ++digits;
    ++pos;
  }
  if (seen_significant) first_significant = integer_digits_after_significant - 1;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::int64_t place = -1;
    while (pos < text.size() && base::is_ascii_digit(text[pos])) {
      if (!seen_significant && text[pos] != '0') {
        seen_significant = true;
        first_significant = place;
      }
      --place;
      ++digits;
      ++pos;
    }
  }
  // At least one digit is needed on either side of the point: "5." and ".5" pass, while "." and
  // "e5" do not.
  if (digits == 0) return {};
  std::int64_t exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      negative = text[pos] == '-';
      ++pos;
    }
    if (pos == text.size()) return {};
    for (; pos < text.size(); ++pos) {
      if (!base::is_ascii_digit(text[pos])) return {};
      // Past this the sign alone decides; keep the sum from overflowing.
      if (exponent < 100000) exponent = exponent * 10 + (text[pos] - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (pos != text.size()) return {};
  return {.valid = true, .too_large_when_out_of_range = first_significant + exponent > 0};
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = space_at(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  // For text that is all white space, begin has already reached the end, so this loop does not run
  // and the result is empty.
  while (end > begin) {
    const std::size_t length = space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed == std::string_view::npos) {
      // Without a line feed there is no line ending to strip, so a carriage return at the very end
      // stays.
      lines.push_back(line);
      break;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(feed + 1);
  }
  return lines;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  // npos means that no field is open; a run of several spaces therefore adds no empty fields.
  std::size_t field_start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t space = space_at(text, pos);
    if (space != 0) {
      if (field_start != std::string_view::npos) {
        fields.push_back(text.substr(field_start, pos - field_start));
        field_start = std::string_view::npos;
      }
      pos += space;
      continue;
    }
    if (field_start == std::string_view::npos) field_start = pos;
    const std::size_t length = base::utf8_sequence_length(text, pos);
    // A malformed byte has length 0; stepping over it alone keeps the loop moving and leaves the
    // byte in its field.
    pos += length == 0 ? 1 : length;
  }
  if (field_start != std::string_view::npos) fields.push_back(text.substr(field_start));
  return fields;
}

std::optional<double> parse_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    // from_chars rejects a leading "+", so the sign is taken off here and applied at the end. A
    // second sign, as in "+-5", then fails in decimal_shape.
    text.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(text, "nan")) {
    // copysign sets the sign bit directly, as multiplying a NaN does not reliably change it.
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  }
  const DecimalShape shape = decimal_shape(text);
  if (!shape.valid) return std::nullopt;
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars leaves the value untouched in this case and uses the same error for too large and
  // too small, so the shape has to decide.
  if (ec == std::errc::result_out_of_range) {
    value = shape.too_large_when_out_of_range ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return sign * value;
}

}  // namespace larkspire::collectors::linux
