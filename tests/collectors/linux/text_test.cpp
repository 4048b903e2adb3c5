// Trimming, lines, fields and numbers as the Linux collector reads them.
#include "collectors/linux/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::collectors::linux {
namespace {

using Lines = std::vector<std::string_view>;

// Trimming has to go by whole characters, not bytes: the em space (E2 80 83) and the zero-width
// space (E2 80 8B) differ only in their last byte. A byte that is not valid UTF-8 stops the
// trimming, so the spaces inside "\xFF x \xFF" stay.
TEST(LinuxTextTest, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // Literals are split after a hex escape because the escape takes every hex digit that follows:
  // the "C" of "Charging" would become part of \xA0.
  const Case cases[] = {
      {"1234\n", "1234"},
      {" \t\r\n\v\f", ""},
      {"", ""},
      {"\xC2\xA0" "Charging\xE2\x80\x83", "Charging"},    // no-break space, em space
      {"\xE3\x80\x80" "a b\xE2\x80\xA8", "a b"},       // ideographic space, line separator
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},         // zero-width space is not white space
      {"\xFF x \xFF", "\xFF x \xFF"},                   // stray bytes stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim(c.in), c.want) << c.in;
  }
}

TEST(LinuxTextTest, OutputLines) {
  EXPECT_EQ(output_lines(""), Lines{});
  // A line feed ends a line and does not open another, so a lone one gives one empty line, while
  // empty text gives none.
  EXPECT_EQ(output_lines("\n"), Lines{""});
  EXPECT_EQ(output_lines("a\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(output_lines("a\r\nb"), (Lines{"a", "b"}));
  EXPECT_EQ(output_lines("a\n\nb\n\n"), (Lines{"a", "", "b", ""}));
  // Only one carriage return, and only before a line feed, is removed.
  EXPECT_EQ(output_lines("a\r\r\nb\r"), (Lines{"a\r", "b\r"}));
}

TEST(LinuxTextTest, SplitWhitespace) {
  EXPECT_EQ(split_whitespace(""), Lines{});
  EXPECT_EQ(split_whitespace("  \t "), Lines{});
  // A run of separators counts as one, and those at either end yield no empty field.
  EXPECT_EQ(split_whitespace("  ssh.service loaded\tactive  running OpenBSD Secure  "),
            (Lines{"ssh.service", "loaded", "active", "running", "OpenBSD", "Secure"}));
  EXPECT_EQ(split_whitespace("a\xC2\xA0" "b"), (Lines{"a", "b"}));
}

TEST(LinuxTextTest, ParseNumber) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view in;
    std::optional<double> want;
  };
  // The whole text must be a number, so "12 rpm" and " 1" give nothing. Out-of-range values still
  // count: 1e400 becomes infinity and 1e-400 zero.
  const Case cases[] = {
      {"1234", 1234.0},      {"-12.5", -12.5},      {"+7", 7.0},          {"1.", 1.0},
      {".5", 0.5},           {"1e3", 1000.0},       {"2.5E-1", 0.25},     {"007", 7.0},
      {"inf", kInf},         {"-Infinity", -kInf},  {"INF", kInf},        {"1e400", kInf},
      {"-1e400", -kInf},     {"1e-400", 0.0},       {"0.0000e99999", 0.0},
      {"", std::nullopt},    {".", std::nullopt},   {"-", std::nullopt},  {"1e", std::nullopt},
      {"1e+", std::nullopt}, {"0x10", std::nullopt}, {"12 rpm", std::nullopt},
      {" 1", std::nullopt},  {"[N/A]", std::nullopt}, {"infinit", std::nullopt},
      {"nan(1)", std::nullopt}, {"1,5", std::nullopt}, {"++1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_number(c.in), c.want) << c.in;
  }
  // NaN never equals itself, so it cannot go in the table above.
  for (const std::string_view nan : {"nan", "NaN", "-nan"}) {
    const auto value = parse_number(nan);
    ASSERT_TRUE(value.has_value()) << nan;
    EXPECT_TRUE(std::isnan(*value)) << nan;
  }
}

}  // namespace
}  // namespace larkspire::collectors::linux
