#include "log/log.h"

#include <gtest/gtest.h>

namespace larkspire::log {
namespace {

using namespace std::chrono;

TEST(LogTest, LineShapeKeyOrderAndFieldEncodings) {
  const base::Timestamp at{sys_days{2026y / 12 / 15} + 12h + nanoseconds{900}};
  const std::string line =
      format_line(at, Level::kInfo, kAgent, "telemetry_batch_accepted",
                  {{"batch_id", "0b6c1b9e-0000-4000-8000-000000000001"},
                   {"duplicate", false},
                   {"sequence", std::uint64_t{7}},
                   {"delta", -3},
                   {"path", "/var/lib/x \"q\"\n"}});
  EXPECT_EQ(line,
            "{\"timestamp\":\"2026-12-15T12:00:00.000000Z\",\"level\":\"INFO\",\"fields\":{"
            "\"message\":\"telemetry_batch_accepted\","
            "\"batch_id\":\"0b6c1b9e-0000-4000-8000-000000000001\",\"duplicate\":false,"
            "\"sequence\":7,\"delta\":-3,\"path\":\"/var/lib/x \\\"q\\\"\\n\"},"
            "\"target\":\"larkspire_agent\"}");
}

TEST(LogTest, FilterDirectives) {
  const Filter fallback = Filter::default_filter();
  EXPECT_TRUE(fallback.enabled(Level::kInfo, kAgent));
  EXPECT_TRUE(fallback.enabled(Level::kWarn, kBuffer));
  EXPECT_FALSE(fallback.enabled(Level::kDebug, kAgent));
  EXPECT_FALSE(fallback.enabled(Level::kWarn, "hyper::client")) << "other libraries are silent";

  auto parsed = Filter::parse("larkspire_agent=warn,larkspire_agent::collectors=debug");
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->enabled(Level::kInfo, kAgent));
  EXPECT_TRUE(parsed->enabled(Level::kWarn, kBuffer));
  EXPECT_TRUE(parsed->enabled(Level::kDebug, kCollectors));

  auto global = Filter::parse("error");
  ASSERT_TRUE(global);
  EXPECT_TRUE(global->enabled(Level::kError, "anything"));
  EXPECT_FALSE(global->enabled(Level::kWarn, kAgent));

  for (const char* bad : {"", "larkspire_agent=loud", "=info", "a b=info", "larkspire_agent=info=x",
                          "\xff"}) {
    EXPECT_FALSE(Filter::parse(bad)) << bad;
  }
}

TEST(LogTest, UnparsableFilterVariableFallsBackToDefault) {
  std::vector<std::string> lines;
  set_sink([&](std::string_view line) { lines.emplace_back(line); });
  setenv("LARKSPIRE_LOG", "larkspire_agent=verbose", 1);
  initialize_logging();
  info(kAgent, "shown");
  warn("hyper", "hidden");
  unsetenv("LARKSPIRE_LOG");
  initialize_logging();
  set_sink(nullptr);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("\"message\":\"shown\""), std::string::npos);
}

}  // namespace
}  // namespace larkspire::log
