/*
 * Converts between nanosecond instants and RFC 3339 text in UTC. Formatting splits the instant
 * into whole seconds and a non-negative remainder, then splits the seconds into a day and a time
 * of day. Parsing walks a Scanner across the text once, checks the date and time ranges after the
 * syntax, applies the offset and builds the nanosecond count with overflow checks. A failure in
 * any step returns at once as an Error.
 */
#include "base/timestamp.h"

#include <cstdint>
#include <cstdio>

namespace larkspire::base {
namespace {

// Whole seconds since the epoch and the nanoseconds within that second, split without
// converting back to nanoseconds: near the ends of the range a floored value no longer fits.
struct SplitTime {
  std::int64_t seconds;
  std::uint32_t nanos;
};

SplitTime split(Timestamp t) {
  const std::int64_t ns = t.time_since_epoch().count();
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t nanos = ns % 1'000'000'000;
  // C++ division rounds towards zero, so instants before the epoch can leave a negative remainder.
  // For -1 ns it is -1 with 0 seconds, which becomes 999999999 ns in second -1.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  return {seconds, static_cast<std::uint32_t>(nanos)};
}

std::string format_with_fraction(Timestamp t, int fraction_digits) {
  const SplitTime parts = split(t);
  std::int64_t day_count = parts.seconds / 86400;
  std::int64_t secs = parts.seconds % 86400;
  // The same flooring for days: second -1 is 86399 on day -1, that is 23:59:59 on 1969-12-31.
  if (secs < 0) {
    secs += 86400;
    day_count -= 1;
  }
  const std::chrono::year_month_day ymd{
      std::chrono::sys_days{std::chrono::days{static_cast<int>(day_count)}}};
  char buf[64];
  const int n = std::snprintf(
      buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", static_cast<int>(ymd.year()),
      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
      static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs / 60 % 60),
      static_cast<unsigned>(secs % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (fraction_digits > 0) {
    char frac[16];
    (void)std::snprintf(frac, sizeof frac, ".%09u", static_cast<unsigned>(parts.nanos));
    // Cuts rather than rounds: from ".123456789" six digits keep the dot and "123456".
    out.append(frac, 1 + static_cast<std::size_t>(fraction_digits));
  }
  out.push_back('Z');
  return out;
}

}  // namespace

std::string format_rfc3339(Timestamp t) {
  const std::uint32_t nanos = split(t).nanos;
  int digits = 9;
  // Tests from coarse to fine so that the shortest form wins: 500000000 ns gives three digits,
  // ".500".
  if (nanos == 0) {
    digits = 0;
  } else if (nanos % 1'000'000 == 0) {
    digits = 3;
  } else if (nanos % 1'000 == 0) {
    digits = 6;
  }
  return format_with_fraction(t, digits);
}

std::string format_rfc3339_micros(Timestamp t) { return format_with_fraction(t, 6); }

namespace {

// peek does not check for the end, so callers test at_end first; digits and expect test it
// themselves.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }
  // Reads exactly n decimal digits.
  Result<int> digits(int n) {
    int value = 0;
    for (int i = 0; i < n; ++i) {
      if (at_end()) {
        return fail("premature end of input");
      }
      const char c = text_[pos_];
      if (c < '0' || c > '9') {
        return fail("input contains invalid characters");
      }
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return value;
  }
  Result<void> expect(char wanted) {
    if (at_end()) {
      return fail("premature end of input");
    }
    if (text_[pos_] != wanted) {
      return fail("input contains invalid characters");
    }
    ++pos_;
    return {};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<Timestamp> parse_rfc3339(std::string_view text) {
  Scanner s(text);
  const int year = LK_TRY(s.digits(4));
  LK_TRY(s.expect('-'));
  const int month = LK_TRY(s.digits(2));
  LK_TRY(s.expect('-'));
  const int day = LK_TRY(s.digits(2));
  if (s.at_end()) {
    return fail("premature end of input");
  }
  if (s.peek() != 'T' && s.peek() != 't' && s.peek() != ' ') {
    return fail("input contains invalid characters");
  }
  s.advance();
  const int hour = LK_TRY(s.digits(2));
  LK_TRY(s.expect(':'));
  const int minute = LK_TRY(s.digits(2));
  LK_TRY(s.expect(':'));
  const int second = LK_TRY(s.digits(2));
  std::int64_t nanos = 0;
  if (!s.at_end() && s.peek() == '.') {
    s.advance();
    int count = 0;
    while (!s.at_end() && s.peek() >= '0' && s.peek() <= '9') {
      // Digits past the ninth are read but not added, which truncates the fraction and keeps nanos
      // below one second.
      if (count < 9) {
        nanos = nanos * 10 + (s.peek() - '0');
      }
      ++count;
      s.advance();
    }
    if (count == 0) {
      return fail(s.at_end() ? "premature end of input" : "input contains invalid characters");
    }
    // Scales short fractions up to nanoseconds: ".5" reads as 5 and is multiplied by ten eight
    // times, giving 500000000.
    for (int i = count; i < 9; ++i) {
      nanos *= 10;
    }
  }
  while (!s.at_end() && (s.peek() == ' ' || s.peek() == '\t')) {
    s.advance();
  }
  if (s.at_end()) {
    return fail("premature end of input");
  }
  int offset_seconds = 0;
  const char zone = s.peek();
  if (zone == 'Z' || zone == 'z') {
    s.advance();
  } else if (zone == '+' || zone == '-') {
    s.advance();
    const int oh = LK_TRY(s.digits(2));
    LK_TRY(s.expect(':'));
    const int om = LK_TRY(s.digits(2));
    if (oh > 23 || om > 59) {
      return fail("input is out of range");
    }
    // The offset is how far local time is ahead of UTC, so it is subtracted below: 02:00+02:00 is
    // 00:00Z.
    offset_seconds = (oh * 3600 + om * 60) * (zone == '-' ? -1 : 1);
  } else {
    return fail("input contains invalid characters");
  }
  if (!s.at_end()) {
    return fail("trailing input");
  }
  const std::chrono::year_month_day ymd{std::chrono::year{year},
                                        std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  // ymd.ok() catches days that the month lacks, such as 30 February, which sys_days would
  // otherwise carry into March. A leap second written as 60 is refused.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) {
    return fail("input is out of range");
  }
  // Nanoseconds in 64 bits reach only the years 1677 to 2262: refuse instants beyond that
  // instead of letting the arithmetic wrap around.
  std::int64_t seconds =
      static_cast<std::int64_t>(std::chrono::sys_days{ymd}.time_since_epoch().count()) * 86400 +
      std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second - offset_seconds;
  // Before the epoch, borrow a second so that the earliest instants do not pass through a
  // whole-second value below the range.
  if (seconds < 0 && nanos > 0) {
    // The earliest instant lies at second -9223372037 plus 145224192 ns, and that second alone
    // does not fit once multiplied. As second -9223372036 and -854775808 ns both steps stay in
    // range.
    seconds += 1;
    nanos -= 1'000'000'000;
  }
  std::int64_t total = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &total) ||
      __builtin_add_overflow(total, nanos, &total)) {
    return fail("input is out of range");
  }
  return Timestamp{std::chrono::nanoseconds{total}};
}

}  // namespace larkspire::base
