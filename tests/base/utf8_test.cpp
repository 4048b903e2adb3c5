#include "base/utf8.h"

#include <gtest/gtest.h>

namespace larkspire::base {
namespace {

TEST(Utf8Test, LossyReplacesEachMaximalIllFormedSubsequence) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated sequence is one replacement, not one per byte.
      {"a\xE2\x82", "a\xEF\xBF\xBD"},
      {"\xF0\x9F\x98"
       "b",
       "\xEF\xBF\xBD"
       "b"},
      // Bytes that can never continue the sequence each become their own replacement.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xE2\x82"
       "A\x80",
       "\xEF\xBF\xBD"
       "A\xEF\xBF\xBD"},
      {std::string_view("nul\0byte", 8), std::string_view("nul\0byte", 8)},
  };
  for (const auto& c : cases) {
    const std::string out = utf8_lossy(c.in);
    EXPECT_EQ(out, c.out) << testing::PrintToString(std::string(c.in));
    EXPECT_TRUE(is_valid_utf8(out));
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(std::string(c.in));
  }
}

}  // namespace
}  // namespace larkspire::base
