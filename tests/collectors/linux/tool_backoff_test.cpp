// Runs that keep failing are left out of most passes: real fake tools counting their starts,
// passes at chosen times.
#include "collectors/linux/tool_backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "collectors/linux/tool_runner.h"
#include "collectors/linux/updates.h"
#include "support/fake_tools.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace larkspire::collectors::linux {
namespace {

using namespace std::chrono_literals;
using support::FakeTools;
using BackoffClock = ToolBackoff::Clock;

// A tool that notes each start in <name>.starts and then fails (exit 1) or prints "ok".
void add_counted(const FakeTools& tools, const std::string& name, bool fails) {
  tools.add(name, "echo start >> '" + (tools.path() / (name + ".starts")).string() + "'\n" +
                      (fails ? "exit 1" : "echo ok"));
}

std::size_t starts(const FakeTools& tools, const std::string& name) {
  const auto file = tools.path() / (name + ".starts");
  if (!std::filesystem::exists(file)) return 0;
  const std::string text = support::read_file(file);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Passes of a runner on a clock of the test's own.
struct Passes {
  const ToolRunner& runner;
  BackoffClock::time_point now{};

  // The passes (numbered from 1 in this call) in which `name` was started, `count` passes
  // `every` apart.
  std::vector<int> started(const FakeTools& tools, const std::string& name, int count,
                           BackoffClock::duration every) {
    std::vector<int> out;
    for (int pass = 1; pass <= count; ++pass, now += every) {
      runner.backoff->begin_pass(now);
      const std::size_t before = starts(tools, name);
      static_cast<void>(runner.run(name, {"ps"}, {0}));
      if (starts(tools, name) > before) out.push_back(pass);
    }
    return out;
  }
};

TEST(ToolBackoffTest, AFailingRunIsTriedThreeTimesThenOncePerTenPassesAndFiveMinutes) {
  const struct {
    const char* name;
    BackoffClock::duration every;
    std::vector<int> started;
  } cases[] = {
      // Passes 1 s apart: 10 passes come quickly, the 5 minutes decide (pass 3 at 2 s, the next
      // try at 302 s, the one after at 602 s).
      {"five minutes decide", 1s, {1, 2, 3, 303, 603}},
      // Passes 60 s apart: 5 minutes pass quickly, the 10 passes decide.
      {"ten passes decide", 60s, {1, 2, 3, 13, 23, 33}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools;
    add_counted(tools, "docker", true);
    const ToolRunner runner;
    EXPECT_EQ(Passes{runner}.started(tools, "docker", c.started.back() + 5, c.every), c.started);
  }
}

TEST(ToolBackoffTest, AnAnswerReturnsTheRunToEveryPassAndAnsweringRunsAreNeverLeftOut) {
  FakeTools tools;
  add_counted(tools, "virsh", true);
  add_counted(tools, "systemctl", false);
  const ToolRunner runner;
  Passes passes{runner};
  support::LogCapture capture;
  EXPECT_EQ(passes.started(tools, "virsh", 12, 60s), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Passes{ToolRunner{}}.started(tools, "systemctl", 12, 60s).size(), 12U);

  // The daemon is back: the next try answers and every pass runs it again.
  add_counted(tools, "virsh", false);
  EXPECT_EQ(passes.started(tools, "virsh", 12, 60s).size(), 12U);
  // Failing again, it gets three tries again before it is left out.
  add_counted(tools, "virsh", true);
  EXPECT_EQ(passes.started(tools, "virsh", 5, 60s), (std::vector<int>{1, 2, 3}));

  // One event each time the run starts being left out and when it answers again.
  const std::string path = (tools.path() / "virsh").string();
  const std::vector<support::LoggedEvent> expected = {
      {"INFO",
       {{"message", "collector_tool_skipped"}, {"path", path}, {"arguments", "ps"}},
       "larkspire_agent::collectors"},
      {"INFO",
       {{"message", "collector_tool_answering"}, {"path", path}, {"arguments", "ps"}},
       "larkspire_agent::collectors"},
      {"INFO",
       {{"message", "collector_tool_skipped"}, {"path", path}, {"arguments", "ps"}},
       "larkspire_agent::collectors"},
  };
  EXPECT_EQ(capture.events(), expected);
}

TEST(ToolBackoffTest, RunsOfOneToolWithOtherArgumentsAreCountedApart) {
  FakeTools tools;
  // One disk stopped answering; the other still does.
  tools.add("smartctl", "echo \"$3\" >> '" + (tools.path() / "smartctl.starts").string() +
                            "'\n[ \"$3\" = /dev/sdb ] || exit 1\necho '{}'");
  const ToolRunner runner;
  const BackoffClock::time_point start{};
  for (int pass = 0; pass < 6; ++pass) {
    runner.backoff->begin_pass(start + pass * 60s);
    static_cast<void>(runner.run("smartctl", {"--all", "-j", "/dev/sda"}, {0}));
    EXPECT_TRUE(runner.run("smartctl", {"--all", "-j", "/dev/sdb"}, {0}).has_value());
  }
  const std::string text = support::read_file(tools.path() / "smartctl.starts");
  EXPECT_EQ(text,
            "/dev/sda\n/dev/sdb\n/dev/sda\n/dev/sdb\n/dev/sda\n/dev/sdb\n"
            "/dev/sdb\n/dev/sdb\n/dev/sdb\n");
}

// A failing run that is no longer asked for (the SMART run of a disk that has gone) is
// forgotten after a day: asked again, it gets its three tries as a new run would.
TEST(ToolBackoffTest, ARunNotAskedForInADayIsForgotten) {
  const struct {
    const char* name;
    BackoffClock::duration away;  // from the last pass that asked for it
    std::vector<int> started;     // in three passes a minute apart after that
  } cases[] = {
      {"away 23 hours: still left out", 23h, {}},
      {"away 25 hours: forgotten", 25h, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools tools;
    add_counted(tools, "smartctl", true);
    const ToolRunner runner;
    Passes passes{runner};
    EXPECT_EQ(passes.started(tools, "smartctl", 5, 60s), (std::vector<int>{1, 2, 3}));
    const BackoffClock::time_point last_asked = passes.now - 60s;
    runner.backoff->begin_pass(last_asked + 12h);
    passes.now = last_asked + c.away;
    runner.backoff->begin_pass(passes.now);
    EXPECT_EQ(passes.started(tools, "smartctl", 3, 60s), c.started);
  }
}

TEST(ToolBackoffTest, ANewRunnerAndThePendingUpdateCountStartTheirToolsEveryTime) {
  FakeTools tools;
  add_counted(tools, "docker", true);
  add_counted(tools, "apt-get", true);
  const ToolRunner runner;
  EXPECT_EQ(Passes{runner}.started(tools, "docker", 5, 60s).size(), 3U);
  // What a diagnostics run builds: a runner of its own, which starts every tool.
  EXPECT_EQ(Passes{ToolRunner{}}.started(tools, "docker", 1, 60s).size(), 1U);

  // The update count keeps its own rule (a failure is tried again after five minutes).
  PendingUpdates updates("/");
  const BackoffClock::time_point start{};
  for (int pass = 0; pass < 5; ++pass) {
    runner.backoff->begin_pass(start + pass * 6min);
    model::CollectorOutput out;
    updates.collect(runner, start + pass * 6min, out);
  }
  EXPECT_EQ(starts(tools, "apt-get"), 5U);
}

}  // namespace
}  // namespace larkspire::collectors::linux
