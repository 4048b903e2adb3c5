/*
 * Checks how the priority marker "<N>" gets in front of log output, first for single events sent
 * through the whole logging path and then for text of several lines passed to prefix_lines. The
 * event test drives a filter, a sink and a journal switch that outlive it, so it sets them before
 * logging and puts them back afterwards. The text test only compares strings and touches none of
 * that state.
 */
#include "log/journal_prefix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkspire::log {
namespace {

TEST(JournalPrefixTest, EachLevelCarriesItsPriorityBeforeTheUnchangedLine) {
  const struct {
    Level level;
    const char* prefix;
  } cases[] = {
      {Level::kError, "<3>"}, {Level::kWarn, "<4>"},  {Level::kInfo, "<6>"},
      {Level::kDebug, "<7>"}, {Level::kTrace, "<7>"},
  };
  // The filter must admit trace, or the kTrace case would write nothing and fail the size check.
  set_filter(*Filter::parse("trace"));
  std::vector<std::string> written;
  set_sink([&](std::string_view line) { written.emplace_back(line); });
  for (const bool journal : {true, false}) {
    set_journal_priorities(journal);
    for (const auto& c : cases) {
      written.clear();
      event(c.level, kAgent, "probe_event", {{"n", 1}});
      ASSERT_EQ(written.size(), 1U);
      const std::string& line = written[0];
      // With the switch off the expected prefix is empty and the substr comparison holds for any
      // line; the search at offset 0 below then shows that no prefix was written.
      const std::string expected_prefix = journal ? c.prefix : "";
      EXPECT_EQ(line.substr(0, expected_prefix.size()), expected_prefix) << line;
      // What follows the prefix is the line as it is written anywhere else.
      const std::string json = line.substr(expected_prefix.size());
      EXPECT_EQ(json.rfind("{\"timestamp\":\"", 0), 0U) << line;
      EXPECT_NE(json.find("\"fields\":{\"message\":\"probe_event\",\"n\":1},"
                          "\"target\":\"larkspire_agent\"}"),
                std::string::npos)
          << line;
    }
  }
  set_journal_priorities(false);
  // The sink refers to the local `written`, so it has to go before that vector does.
  set_sink(nullptr);
  set_filter(Filter::default_filter());
}

TEST(JournalPrefixTest, EveryLineOfATextGetsThePrefix) {
  const struct {
    const char* text;
    const char* prefixed;
  } cases[] = {
      {"Error: invalid boolean value for LARKSPIRE_DIAGNOSTICS\n",
       "<3>Error: invalid boolean value for LARKSPIRE_DIAGNOSTICS\n"},
      // The blank line and every cause are errors too.
      {"Error: a\n\nCaused by:\n    b\n", "<3>Error: a\n<3>\n<3>Caused by:\n<3>    b\n"},
      {"Error: a\n\nCaused by:\n    0: b\n    1: c\n",
       "<3>Error: a\n<3>\n<3>Caused by:\n<3>    0: b\n<3>    1: c\n"},
      {"no final newline", "<3>no final newline\n"},
      {"", ""},
  };
  // A missing final newline is added, while empty text stays empty instead of becoming a lone
  // "<3>".
  for (const auto& c : cases) {
    EXPECT_EQ(prefix_lines(c.text, "<3>"), c.prefixed) << c.text;
  }
}

}  // namespace
}  // namespace larkspire::log
