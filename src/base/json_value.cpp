/*
 * Stores one JSON value as a kind, a flag and a payload, and converts numbers on request. A number
 * keeps its source token as text, so the integer and double accessors each parse that token afresh
 * and no precision is lost beforehand. The factories set kind and payload together, and the
 * mutable accessors depend on that agreement. Read accessors asked for the wrong kind return
 * shared empty objects, while the mutable ones replace the value with an empty container.
 */
#include "base/json_value.h"

#include <charconv>
#include <limits>
#include <utility>

#include "base/ascii.h"

namespace larkspire::base {
namespace {

// Returned by reference when a value holds no matching payload, so they must outlive the call; a
// local empty object would leave the caller with a dangling reference.
const std::string kEmptyText;
const std::vector<JsonValue> kNoItems;
const std::vector<JsonMember> kNoMembers;

// Decimal exponent of the leading non-zero digit of a number token (0.05 -> -2, 120 -> 2),
// or nullopt when every digit is zero. Only used to tell overflow from underflow.
std::optional<long long> leading_exponent(std::string_view token) {
  std::size_t i = token.empty() || token[0] != '-' ? 0 : 1;
  long long integer_digits = 0;
  std::optional<long long> lead;
  for (; i < token.size() && is_ascii_digit(token[i]); ++i) {
    if (!lead && token[i] != '0') {
      lead = -integer_digits;  // fixed up once the integer part's length is known
    }
    ++integer_digits;
  }
  if (lead) {
    // Turns the digit's position into a power of ten: in `120` the first digit is at position 0 of
    // 3, giving 0 + 3 - 1 = 2.
    lead = *lead + integer_digits - 1;
  }
  if (i < token.size() && token[i] == '.') {
    // Places after the point count down from -1, so in `0.05` the 5 is found at -2. A digit
    // already found in the integer part is kept.
    long long place = -1;
    for (++i; i < token.size() && is_ascii_digit(token[i]); ++i, --place) {
      if (!lead && token[i] != '0') {
        lead = place;
      }
    }
  }
  // A zero stays zero whatever exponent follows, so the exponent is not read.
  if (!lead) {
    return std::nullopt;
  }
  long long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
      negative = token[i] == '-';
      ++i;
    }
    for (; i < token.size() && is_ascii_digit(token[i]); ++i) {
      // Far beyond any double's range already; stop growing to stay clear of overflow.
      if (exponent < 1'000'000'000) {
        // The guard lets the value reach at most 9,999,999,999, which fits easily; further digits
        // are consumed but ignored.
        exponent = exponent * 10 + (token[i] - '0');
      }
    }
    if (negative) {
      exponent = -exponent;
    }
  }
  // `0.05e3` gives -2 + 3 = 1, matching 50.
  return *lead + exponent;
}

}  // namespace

// Expects a token that already follows the JSON number grammar. `std::from_chars` reports overflow
// and underflow with the same error, so the size of the number decides afterwards which one
// occurred.
std::optional<double> json_number_to_double(std::string_view token) {
  double value = 0.0;
  const auto res = std::from_chars(token.data(), token.data() + token.size(), value);
  if (res.ec == std::errc()) {
    return value;
  }
  const bool negative = !token.empty() && token[0] == '-';
  const auto lead = leading_exponent(token);
  // Comparing with zero is enough because the limits of a double lie hundreds of powers of ten to
  // either side: `1e400` has lead 400 and yields nothing, `-1e-400` has lead -400 and yields -0.0.
  if (lead && *lead > 0) {
    return std::nullopt;
  }
  return negative ? -0.0 : 0.0;
}

JsonValue JsonValue::make_bool(bool value) {
  JsonValue v;
  v.kind_ = Kind::kBool;
  v.flag_ = value;
  return v;
}

JsonValue JsonValue::make_number(std::string token) {
  JsonValue v;
  v.kind_ = Kind::kNumber;
  // For a number the flag records that the token has no fraction or exponent; for a boolean it is
  // the value itself. It must be computed before the token is moved away.
  v.flag_ = token.find_first_of(".eE") == std::string::npos;
  v.payload_ = std::move(token);
  return v;
}

JsonValue JsonValue::make_string(std::string text) {
  JsonValue v;
  v.kind_ = Kind::kString;
  v.payload_ = std::move(text);
  return v;
}

JsonValue JsonValue::make_array() { return make_array(std::vector<JsonValue>()); }

JsonValue JsonValue::make_object() { return make_object(std::vector<JsonMember>()); }

JsonValue JsonValue::make_array(std::vector<JsonValue> items) {
  JsonValue v;
  v.kind_ = Kind::kArray;
  v.payload_ = std::move(items);
  return v;
}

JsonValue JsonValue::make_object(std::vector<JsonMember> members) {
  JsonValue v;
  v.kind_ = Kind::kObject;
  v.payload_ = std::move(members);
  return v;
}

const std::string& JsonValue::text() const {
  const auto* text = std::get_if<std::string>(&payload_);
  // Numbers expose their token here too, which the conversions below rely on.
  return text != nullptr && (kind_ == Kind::kString || kind_ == Kind::kNumber) ? *text : kEmptyText;
}

const std::vector<JsonValue>& JsonValue::items() const {
  const auto* items = std::get_if<std::vector<JsonValue>>(&payload_);
  return items != nullptr ? *items : kNoItems;
}

std::vector<JsonValue>& JsonValue::items() {
  // A value of another kind loses its content. The reset also guarantees that `std::get` finds a
  // vector instead of throwing.
  if (kind_ != Kind::kArray) {
    *this = make_array();
  }
  return std::get<std::vector<JsonValue>>(payload_);
}

const std::vector<JsonMember>& JsonValue::members() const {
  const auto* members = std::get_if<std::vector<JsonMember>>(&payload_);
  return members != nullptr ? *members : kNoMembers;
}

std::vector<JsonMember>& JsonValue::members() {
  if (kind_ != Kind::kObject) {
    *this = make_object();
  }
  return std::get<std::vector<JsonMember>>(payload_);
}

std::optional<std::uint64_t> JsonValue::to_u64() const {
  if (!is_integer()) {
    return std::nullopt;
  }
  const std::string& token = text();
  std::uint64_t value = 0;
  // An unsigned `from_chars` takes no minus sign, so `-0` is refused here and has to go through
  // `to_i64`.
  const auto res = std::from_chars(token.data(), token.data() + token.size(), value);
  if (res.ec != std::errc() || res.ptr != token.data() + token.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> JsonValue::to_i64() const {
  if (!is_integer()) {
    return std::nullopt;
  }
  const std::string& token = text();
  std::int64_t value = 0;
  const auto res = std::from_chars(token.data(), token.data() + token.size(), value);
  // The whole token must be consumed and fit: 9223372036854775808 is refused here although
  // `to_u64` accepts it.
  if (res.ec != std::errc() || res.ptr != token.data() + token.size()) {
    return std::nullopt;
  }
  return value;
}

double JsonValue::to_double() const {
  if (kind_ != Kind::kNumber) {
    return 0.0;
  }
  const std::string& token = text();
  if (const auto value = json_number_to_double(token)) {
    return *value;
  }
  // Reached when the magnitude is too large for a double. `parse_json` refuses such tokens, but
  // `make_number` stores them unchecked.
  const double inf = std::numeric_limits<double>::infinity();
  return !token.empty() && token[0] == '-' ? -inf : inf;
}

}  // namespace larkspire::base
