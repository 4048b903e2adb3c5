/*
 * Checks how an event is turned into one JSON line and which events a filter lets through.
 * Formatting and directive parsing are tested on returned values alone. The last test takes the
 * longer path: an environment variable is read by initialize_logging(), which installs the filter
 * that then decides which probes reach the capturing sink.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace larkspire::log {
namespace {

using namespace std::chrono;

TEST(LogTest, LineShapeKeyOrderAndFieldEncodings) {
  // The 900 ns are less than one microsecond, and the line shows .000000: the time is cut to six
  // digits, as rounding to the nearest would give .000001.
  const base::Timestamp at{sys_days{2026y / 12 / 15} + 12h + nanoseconds{900}};
  const std::string line = format_line(at, Level::kInfo, kAgent, "telemetry_batch_accepted",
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

  // The more specific target wins: collectors get debug, while the buffer, which has no directive
  // of its own, falls under larkspire_agent=warn.
  auto parsed = Filter::parse("larkspire_agent=warn,larkspire_agent::collectors=debug");
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->enabled(Level::kInfo, kAgent));
  EXPECT_TRUE(parsed->enabled(Level::kWarn, kBuffer));
  EXPECT_TRUE(parsed->enabled(Level::kDebug, kCollectors));

  auto global = Filter::parse("error");
  ASSERT_TRUE(global);
  EXPECT_TRUE(global->enabled(Level::kError, "anything"));
  EXPECT_FALSE(global->enabled(Level::kWarn, kAgent));

  // In order: no directive at all, an unknown level, an empty target, a space in the target, a
  // second equals sign, and a byte that is not valid UTF-8.
  for (const char* bad :
       {"", "larkspire_agent=loud", "=info", "a b=info", "larkspire_agent=info=x", "\xff"}) {
    EXPECT_FALSE(Filter::parse(bad)) << bad;
  }
}

TEST(LogTest, InitializeLoggingTakesTheFilterFromTheVariable) {
  struct Case {
    std::optional<std::string> variable;  // LARKSPIRE_LOG; nothing: unset
    std::vector<std::string> shown;       // of the probes below
  };
  const Case cases[] = {
      {"larkspire_agent=warn", {"agent warn", "buffer warn"}},
      {"larkspire_agent::buffer=info,hyper=warn", {"buffer info", "buffer warn", "hyper warn"}},
      // Unset or unparsable: the default, larkspire_agent=info.
      {std::nullopt, {"agent info", "agent warn", "buffer info", "buffer warn"}},
      {"larkspire_agent=verbose", {"agent info", "agent warn", "buffer info", "buffer warn"}},
  };
  for (const auto& c : cases) {
    support::ScopedEnv env;
    // A row without a value removes the variable, so that one inherited from the calling shell
    // cannot decide the outcome.
    if (c.variable) {
      env.set("LARKSPIRE_LOG", *c.variable);
    } else {
      env.unset("LARKSPIRE_LOG");
    }
    // Start from a filter that lets nothing through, so each row shows what the variable did.
    set_filter(*Filter::parse("off"));
    std::vector<std::string> shown;
    set_sink([&](std::string_view line) {
      // 11 is the length of `"message":"`, so start is the first character of the name. The next
      // quote ends it, which works because no probe name contains a quote.
      const auto start = line.find("\"message\":\"") + 11;
      shown.emplace_back(line.substr(start, line.find('"', start) - start));
    });
    // This has to run after the variable is set and must leave the sink in place, or nothing would
    // be captured. In the second row no directive covers larkspire_agent itself, so both agent
    // probes stay silent.
    initialize_logging();
    info(kAgent, "agent info");
    warn(kAgent, "agent warn");
    info(kBuffer, "buffer info");
    warn(kBuffer, "buffer warn");
    warn("hyper", "hyper warn");
    // The sink holds a reference to `shown`, which ends with this iteration.
    set_sink(nullptr);
    EXPECT_EQ(shown, c.shown) << c.variable.value_or("(unset)");
  }
  set_filter(Filter::default_filter());
}

}  // namespace
}  // namespace larkspire::log
