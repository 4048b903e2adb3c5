#include "base/timestamp.h"

#include <gtest/gtest.h>

#include "support/result_matchers.h"

namespace larkspire::base {
namespace {

using support::FailsWith;
using namespace std::chrono;

Timestamp at(std::int64_t seconds, std::int64_t nanos) {
  return Timestamp{std::chrono::seconds{seconds} + std::chrono::nanoseconds{nanos}};
}

TEST(TimestampTest, FormatsTheShortestFractionThatShowsEveryDigit) {
  const std::int64_t noon = 1'700'000'000;  // 2023-11-14T22:13:20Z
  const struct {
    std::int64_t nanos;
    const char* text;
  } cases[] = {
      {0, "2023-11-14T22:13:20Z"},
      {500'000'000, "2023-11-14T22:13:20.500Z"},
      {1'500'000, "2023-11-14T22:13:20.001500Z"},
      {1, "2023-11-14T22:13:20.000000001Z"},
      {123'456'789, "2023-11-14T22:13:20.123456789Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(at(noon, c.nanos)), c.text);
    auto back = parse_rfc3339(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, at(noon, c.nanos));
  }
  EXPECT_EQ(format_rfc3339(at(-1, 0)), "1969-12-31T23:59:59Z");
}

TEST(TimestampTest, LogFormHasExactlySixFractionDigitsTruncated) {
  const auto t = sys_days{2026y / 12 / 15} + 12h + nanoseconds{900};
  EXPECT_EQ(format_rfc3339_micros(Timestamp{t}), "2026-12-15T12:00:00.000000Z");
  EXPECT_EQ(format_rfc3339_micros(Timestamp{t + nanoseconds{1'999}}),
            "2026-12-15T12:00:00.000002Z");
}

TEST(TimestampTest, ParsesOffsetsAndRelaxedSeparators) {
  const Timestamp utc{sys_days{2026y / 1 / 2} + 3h + 4min + 5s};
  for (const char* text : {"2026-01-02T03:04:05Z", "2026-01-02t03:04:05z", "2026-01-02 03:04:05Z",
                           "2026-01-02T05:04:05+02:00", "2026-01-02T05:04:05 +02:00",
                           "2026-01-01T23:04:05-04:00"}) {
    auto parsed = parse_rfc3339(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, utc) << text;
  }
}

TEST(TimestampTest, RejectsMalformedText) {
  for (const char* text : {"", "2026-01-02", "2026-01-02T03:04:05", "2026-13-02T03:04:05Z",
                           "2026-02-30T03:04:05Z", "2026-01-02T03:04:05Zjunk",
                           "2026-01-02X03:04:05Z", "2026-01-02T03:04:05.Z", "2026-01-02T24:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
}

// Nanoseconds in 64 bits span 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z.
TEST(TimestampTest, InstantsAtTheEndsOfTheRangeRoundTripAndBeyondAreRefused) {
  for (const Timestamp t : {Timestamp::min(), Timestamp::max()}) {
    const std::string text = format_rfc3339(t);
    auto back = parse_rfc3339(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, t) << text;
  }
  EXPECT_EQ(format_rfc3339(Timestamp::min()), "1677-09-21T00:12:43.145224192Z");
  for (const char* text : {"2262-04-11T23:47:16.854775808Z", "1677-09-21T00:12:43.145224191Z",
                           "9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z",
                           "2262-04-11T23:00:00-01:00"}) {
    auto parsed = parse_rfc3339(text);
    EXPECT_THAT(parsed, FailsWith("input is out of range")) << text;
  }
}

}  // namespace
}  // namespace larkspire::base
