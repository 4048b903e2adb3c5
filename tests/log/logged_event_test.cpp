// The one reader of the agent's log lines in tests: what it makes of the lines the log module
// writes, and how the finders and the harness's wait select events. A fault here would let
// every check of a log line pass or fail for the wrong reason.
#include "support/logged_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "log/log.h"
#include "support/agent_process.h"

namespace larkspire::support {
namespace {

using namespace std::chrono;

// A fixed time makes the timestamp text predictable: noon exactly is written as 12:00:00.000000Z.
const base::Timestamp kLoggedAt{sys_days{2026y / 12 / 15} + 12h};

TEST(LoggedEventTest, ALineTheLogWritesReadsBackAsItsEvent) {
  const std::string line =
      log::format_line(kLoggedAt, log::Level::kWarn, log::kBuffer, "telemetry_buffer_evicted",
                       {{"path", "/var/lib/x \"q\""},
                        {"sequence", std::uint64_t{7}},
                        {"delta", -3},
                        {"duplicate", false}});
  const LoggedEvent event = parse_logged_event(line);
  // The expected event is built without a timestamp and still compares equal, so equality leaves
  // the timestamp out. That is why it gets a check of its own below.
  EXPECT_EQ(event,
            (LoggedEvent{"WARN",
                         nlohmann::ordered_json::parse(
                             R"({"message":"telemetry_buffer_evicted","path":"/var/lib/x \"q\"",)"
                             R"("sequence":7,"delta":-3,"duplicate":false})"),
                         "larkspire_agent::buffer"}));
  EXPECT_EQ(event.timestamp, "2026-12-15T12:00:00.000000Z");
  EXPECT_EQ(event.name(), "telemetry_buffer_evicted");
  EXPECT_EQ(event.field_names(),
            (std::vector<std::string>{"message", "path", "sequence", "delta", "duplicate"}));
  EXPECT_EQ(event.text("path"), "/var/lib/x \"q\"");
  // text() returns a string field without its JSON quotes and a number as its digits, so both can
  // be compared with plain text.
  EXPECT_EQ(event.text("sequence"), "7");
  // Looking up a missing field gives null instead of failing.
  EXPECT_TRUE(event["absent"].is_null());

  // Field order counts in a comparison of whole events.
  LoggedEvent reordered = event;
  // ordered_json keeps insertion order, so erasing and adding again moves path from second place
  // to last, with its value unchanged.
  reordered.fields.erase("path");
  reordered.fields["path"] = "/var/lib/x \"q\"";
  EXPECT_NE(reordered, event);

  // The last row separates a missing field from a null one: event["error"] would read as null, yet
  // asking for error to be null does not hold. Numbers compare by value across signed and
  // unsigned, but a number does not equal its text.
  const struct {
    const char* name;
    nlohmann::ordered_json subset;
    bool holds;
  } subsets[] = {
      {"nothing asked", nlohmann::ordered_json::object(), true},
      {"signed number for an unsigned field", {{"sequence", 7}}, true},
      {"several fields in any order", {{"duplicate", false}, {"sequence", 7}}, true},
      {"another value", {{"sequence", 8}}, false},
      {"the number as text", {{"sequence", "7"}}, false},
      {"a field it lacks", {{"error", nullptr}}, false},
  };
  for (const auto& c : subsets) {
    EXPECT_EQ(event.holds(c.subset), c.holds) << c.name;
  }
}

// The reader demands the exact shape: the four keys in order, no extra key, an object for fields,
// a string for the timestamp and nothing before the brace. A line that differs is still returned
// as an event, with the raw line kept in fields, so a failed comparison can show what was written.
TEST(LoggedEventTest, LinesOfAnotherShapeAreUnparsableAndMatchNoName) {
  const std::string lines[] = {
      "not json",
      R"({"level":"INFO","timestamp":"t","fields":{"message":"x"},"target":"t"})",
      R"({"timestamp":"t","level":"INFO","fields":{"message":"x"},"target":"t","extra":1})",
      R"({"timestamp":"t","level":"INFO","fields":"x","target":"t"})",
      R"({"timestamp":1,"level":"INFO","fields":{"message":"x"},"target":"t"})",
      "<4>" + log::format_line(kLoggedAt, log::Level::kWarn, log::kAgent, "x", {}),
  };
  for (const std::string& line : lines) {
    const LoggedEvent event = parse_logged_event(line);
    EXPECT_EQ(event.level, "unparsable line") << line;
    EXPECT_EQ(event.fields, line);
    EXPECT_EQ(event.name(), "") << line;
    // An empty subset asks for nothing and holds for the well-formed event in the test above, but
    // an unparsable line must not satisfy even that.
    EXPECT_FALSE(event.holds(nlohmann::ordered_json::object())) << line;
  }
}

TEST(LoggedEventTest, FindersSelectByNameThenFieldsInLogOrder) {
  const auto line = [](const char* message, std::uint64_t sequence) {
    return log::format_line(kLoggedAt, log::Level::kInfo, log::kAgent, message,
                            {{"sequence", sequence}});
  };
  // The _late name also has sequence 1, so matching by prefix would find four accepted events
  // instead of three. The garbage line sits among the others to show that the finders pass over
  // it.
  const std::vector<std::string> lines = {
      line("telemetry_batch_accepted", 0),      "garbage",
      line("telemetry_batch_accepted_late", 1), line("telemetry_batch_accepted", 1),
      line("backend_unavailable", 1),           line("telemetry_batch_accepted", 2)};

  const auto accepted = events_named(lines, "telemetry_batch_accepted");
  ASSERT_EQ(accepted.size(), 3U);
  // The sequences are 0, 1 and 2, equal to their positions, so this checks log order as well as
  // content.
  for (std::size_t i = 0; i < accepted.size(); ++i) EXPECT_EQ(accepted[i]["sequence"], i);
  EXPECT_EQ(count_events(lines, "telemetry_batch_accepted", {{"sequence", 1}}), 1U);
  EXPECT_EQ(count_events(lines, "telemetry_batch"), 0U) << "names are whole, not prefixes";
  EXPECT_EQ(find_event(lines, "backend_unavailable"), parse_logged_event(lines[4]));
  EXPECT_EQ(find_event(lines, "telemetry_batch_accepted", {{"sequence", 2}}),
            parse_logged_event(lines[5]));
  EXPECT_EQ(find_event(lines, "telemetry_batch_accepted", {{"sequence", 3}}), std::nullopt);
}

// A real child writes an event in two pieces, then another; the wait finds each once its line is
// whole, and gives up as soon as the child has ended without the event asked for.
TEST(LoggedEventTest, TheHarnessWaitsForWholeLinesOfTheEventAskedFor) {
  const std::string first =
      log::format_line(kLoggedAt, log::Level::kInfo, log::kAgent, "telemetry_batch_accepted",
                       {{"sequence", std::uint64_t{1}}});
  // The line has no newline and ends in a quote and a brace. Cutting those two characters leaves a
  // head that is not yet valid JSON.
  const std::string head = first.substr(0, first.size() - 2);
  const std::string tail = first.substr(first.size() - 2);
  const std::string second =
      log::format_line(kLoggedAt, log::Level::kInfo, log::kAgent, "telemetry_batch_accepted",
                       {{"sequence", std::uint64_t{2}}});
  // After -c and the script, "sh" becomes $0, so head, tail and second are $1, $2 and $3. The
  // first printf writes no newline; after 0.3 seconds the second one finishes the first line and
  // adds the whole second line.
  AgentProcess child("/bin/sh",
                     {"-c", "printf '%s' \"$1\"; sleep 0.3; printf '%s\\n%s\\n' \"$2\" \"$3\"",
                      "sh", head, tail, second},
                     {});
  // The later event is asked for first. Sequence 1 has been written by then, so the next wait
  // succeeds only if it also looks at output that has already arrived.
  EXPECT_TRUE(child.wait_for_event("telemetry_batch_accepted", seconds(10), {{"sequence", 2}}))
      << child.output_so_far();
  EXPECT_TRUE(child.wait_for_event("telemetry_batch_accepted", seconds(10), {{"sequence", 1}}));

  // No event has sequence 3, so this wait can only fail. Returning in under 10 seconds of the 20
  // allowed shows that the child's exit ended it and not the timeout. The steady clock keeps
  // changes of the system time out of the measurement.
  const auto asked = steady_clock::now();
  EXPECT_FALSE(child.wait_for_event("telemetry_batch_accepted", seconds(20), {{"sequence", 3}}));
  EXPECT_LT(steady_clock::now() - asked, seconds(10)) << "the wait ends with the child";
  EXPECT_EQ(child.wait(seconds(5)).status, 0);
}

}  // namespace
}  // namespace larkspire::support
