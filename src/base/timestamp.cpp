#include "base/timestamp.h"

#include <cstdint>
#include <cstdio>

namespace larkspire::base {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;

std::string format_with_fraction(Timestamp t, int fraction_digits) {
  const auto day_point = std::chrono::floor<days>(t);
  const std::chrono::year_month_day ymd{day_point};
  const auto in_day = t - day_point;
  const auto total_ns = static_cast<std::uint64_t>(in_day.count());
  const std::uint64_t secs = total_ns / 1'000'000'000U;
  const std::uint64_t nanos = total_ns % 1'000'000'000U;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs / 60 % 60),
                        static_cast<unsigned>(secs % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (fraction_digits > 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09u", static_cast<unsigned>(nanos));
    out.append(frac, static_cast<std::size_t>(1 + fraction_digits));
  }
  out.push_back('Z');
  return out;
}

}  // namespace

std::string format_rfc3339(Timestamp t) {
  const auto day_point = std::chrono::floor<std::chrono::seconds>(t);
  const auto nanos = static_cast<std::uint64_t>((t - day_point).count());
  int digits = 9;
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
      if (count < 9) {
        nanos = nanos * 10 + (s.peek() - '0');
      }
      ++count;
      s.advance();
    }
    if (count == 0) {
      return fail(s.at_end() ? "premature end of input" : "input contains invalid characters");
    }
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
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) {
    return fail("input is out of range");
  }
  const auto local = std::chrono::sys_days{ymd} + std::chrono::hours{hour} +
                     std::chrono::minutes{minute} + std::chrono::seconds{second} +
                     std::chrono::nanoseconds{nanos};
  return Timestamp{local - std::chrono::seconds{offset_seconds}};
}

}  // namespace larkspire::base
