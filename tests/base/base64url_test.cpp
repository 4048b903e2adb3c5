/*
 * Exercises the unpadded, URL-safe form of Base64 in both directions. Fixed vectors and a run of
 * growing inputs are encoded and decoded back, and a table of malformed texts pins the exact error
 * messages.
 */
#include "base/base64url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/result_matchers.h"

namespace larkspire::base {
namespace {

using support::FailsWith;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64UrlTest, EncodesWithoutPaddingAndDecodesBack) {
  // RFC 4648 section 10 vectors with the padding removed, plus both url-safe symbols.
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {bytes_of(""), ""},
      {bytes_of("f"), "Zg"},
      {bytes_of("fo"), "Zm8"},
      {bytes_of("foo"), "Zm9v"},
      {bytes_of("foob"), "Zm9vYg"},
      {bytes_of("fooba"), "Zm9vYmE"},
      {bytes_of("foobar"), "Zm9vYmFy"},
      {{0xFB, 0xFF, 0xBF}, "-_-_"},
      {{0xFF}, "_w"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64url_encode(bytes), text);
    auto decoded = base64url_decode(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, bytes) << text;
  }
}

TEST(Base64UrlTest, EveryLengthRoundTripsAndThirtyTwoBytesGiveFortyThreeCharacters) {
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 70; ++n) {
    const std::string text = base64url_encode(bytes);
    // Four symbols per three bytes, rounded up: 1 byte gives 6 / 3 = 2 symbols, 2 bytes give 10 /
    // 3 = 3, and 3 bytes give 14 / 3 = 4.
    EXPECT_EQ(text.size(), (bytes.size() * 4 + 2) / 3);
    auto decoded = base64url_decode(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(*decoded, bytes);
    // Appending after the checks makes the first pass cover empty input and the last one 69 bytes.
    // The value wraps to a byte: n = 7 gives 270, stored as 14.
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
  EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>(32, 0xA5)).size(), 43U);
}

TEST(Base64UrlTest, RejectsEverythingButTheOneCanonicalText) {
  // Messages give the byte value in decimal and its offset from zero. In "Zh" the h stands for 33,
  // binary 100001; the single byte uses just the top two of those six bits, so the low four must
  // be zero, as they are in "Zg". The embedded NUL needs the explicit length 3, or the string
  // would end before it.
  const std::pair<std::string, std::string> cases[] = {
      {"Zg==", "Invalid symbol 61, offset 2."},  // padding
      {"Zm9vYg=", "Invalid symbol 61, offset 6."},
      {"Zm9v+g", "Invalid symbol 43, offset 4."},  // standard alphabet
      {"Zm9v/g", "Invalid symbol 47, offset 4."},
      {" Zg", "Invalid symbol 32, offset 0."},  // no whitespace tolerated
      {"Zg\n", "Invalid symbol 10, offset 2."},
      {std::string("Z\xC3\xA9g"), "Invalid symbol 195, offset 1."},
      {std::string("Zg\0", 3), "Invalid symbol 0, offset 2."},
      {"Z", "Invalid input length."},  // a lone symbol holds no whole byte
      {"Zm9vY", "Invalid input length."},
      {"Zh", "Invalid last symbol 104, offset 1."},  // non-zero spare bits
      {"Zm9", "Invalid last symbol 57, offset 2."},
      {"Zm_", "Invalid last symbol 95, offset 2."},
  };
  for (const auto& [text, message] : cases) {
    auto decoded = base64url_decode(text);
    EXPECT_THAT(decoded, FailsWith(message)) << text;
  }
}

}  // namespace
}  // namespace larkspire::base
