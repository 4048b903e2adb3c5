// The collectors' tool runner with real child processes: small scripts first on PATH.
#include "collectors/linux/tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "collectors/linux/linux_collector.h"
#include "collectors/module_keys.h"
#include "support/fake_tools.h"
#include "support/group_leaver.h"
#include "support/log_capture.h"
#include "support/process_table.h"
#include "support/scoped_env.h"
#include "support/silent_fuse.h"
#include "support/temp_dir.h"

namespace larkspire::collectors::linux {
namespace {

using support::FakeTools;
using Clock = std::chrono::steady_clock;

std::optional<std::string> run(const std::string& tool, const std::vector<int>& accepted = {0},
                               const ToolRunner& runner = {}) {
  return runner.run(tool, {"--flag", "two words", "{{json .}}", ""}, accepted);
}

TEST(ToolRunnerTest, OutputOnlyFromANormalExitWithAnAcceptedCode) {
  FakeTools tools;
  support::ScopedEnv env;
  env.set("LARKSPIRE_FAKE_TOOL_VALUE", "inherited");
  tools.add("args", R"(printf '<%s>' "$@")");
  tools.add("env", R"(printf '%s' "$LARKSPIRE_FAKE_TOOL_VALUE")");
  tools.add("stdin", "cat; echo done");  // a terminal or pipe on stdin would block here
  tools.add("stderr", "echo out; echo err >&2");
  tools.add("empty", "exit 0");
  tools.add("code3", "echo partial; exit 3");
  tools.add("killed", "echo partial; kill -9 $$");
  tools.add("latin1", R"(printf 'caf\351\n')");
  tools.add("utf8", R"(printf 'caf\303\251\r\n')");
  support::write_file(tools.path() / "not-executable", "#!/bin/sh\necho hi\n");

  struct Case {
    std::string tool;
    std::vector<int> accepted;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"args", {0}, "<--flag><two words><{{json .}}><>"},
      {"env", {0}, "inherited"},
      {"stdin", {0}, "done\n"},
      {"stderr", {0}, "out\n"},
      {"empty", {0}, ""},
      {"code3", {0}, std::nullopt},
      {"code3", {0, 100}, std::nullopt},
      {"code3", {0, 3}, "partial\n"},
      {"empty", {100}, std::nullopt},
      {"killed", {0}, std::nullopt},
      {"latin1", {0}, std::nullopt},
      {"utf8", {0}, "caf\xC3\xA9\r\n"},
      {"missing", {0}, std::nullopt},
      {"not-executable", {0}, std::nullopt},
      {(tools.path() / "empty").string(), {0}, ""},  // a path is used as it is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.tool, c.accepted), c.want) << c.tool;
  }

  // PATH is read at each run; an injected search path replaces it.
  env.set("PATH", "/nonexistent-dir");
  EXPECT_EQ(run("empty"), std::nullopt);
  ToolRunner injected;
  injected.search_path = tools.path().string();
  EXPECT_EQ(run("empty", {0}, injected), "");
}

TEST(ToolRunnerTest, LargeOutputIsReadWhileTheToolRuns) {
  FakeTools tools;
  // Far more than a pipe holds: a runner reading only after the exit would stall and kill.
  tools.add("mebibyte", "head -c 1048576 /dev/zero | tr '\\0' 'a'");
  tools.add("sixteen", "head -c 16777216 /dev/zero | tr '\\0' 'b'");
  tools.add("too-much", "head -c 16777217 /dev/zero | tr '\\0' 'c'");

  const auto mebibyte = run("mebibyte");
  ASSERT_TRUE(mebibyte.has_value());
  EXPECT_EQ(*mebibyte, std::string(1048576, 'a'));
  const auto sixteen = run("sixteen");
  ASSERT_TRUE(sixteen.has_value());
  EXPECT_EQ(sixteen->size(), 16777216U);
  // More than 16 MiB is a failed run, never a cut document; said once for that run.
  support::LogCapture log;
  const ToolRunner runner;
  EXPECT_EQ(run("too-much", {0}, runner), std::nullopt);
  EXPECT_EQ(run("too-much", {0}, runner), std::nullopt);
  EXPECT_TRUE(run("sixteen", {0}, runner).has_value());
  const auto events = log.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].name(), "tool_output_too_large");
  EXPECT_EQ(events[0].level, "WARN");
  EXPECT_EQ(events[0].text("path"), (tools.path() / "too-much").string());
  EXPECT_EQ(events[0].text("arguments"), "--flag two words {{json .}} ");
  EXPECT_EQ(events[0]["limit_bytes"], 16777216);
}

// Both cases wait for the runner's limit; the bound only catches a hang.
TEST(ToolRunnerTest, TheDeadlineEndsSlowToolsAndTheirChildren) {
  FakeTools tools;
  const ToolRunner runner{.timeout = std::chrono::milliseconds(300), .search_path = {}};
  tools.add("sleeper", "echo early; sleep 10; echo late");
  // Exits at once, but its background child keeps the output pipe open.
  tools.add("forker", "sleep 10 & echo started");
  for (const char* tool : {"sleeper", "forker"}) {
    const auto start = Clock::now();
    const auto output = run(tool, {0}, runner);
    const auto elapsed = Clock::now() - start;
    if (std::string(tool) == "sleeper") {
      EXPECT_EQ(output, std::nullopt);
    }
    EXPECT_GE(elapsed, runner.timeout) << tool;
    EXPECT_LT(elapsed, std::chrono::seconds(5)) << tool;
  }
}

// A tool that leaves its process group is stopped by the same 5-second limit; the two shapes
// run side by side so the test waits for the limit once.
TEST(RunAcceptingTest, AToolThatLeftItsGroupIsStoppedByTheDeadline) {
  FakeTools tools;
  struct Case {
    std::string tool;
    support::GroupLeaver shape;
  };
  const Case cases[] = {{"alone", support::GroupLeaver::kAlone},
                        {"with-background", support::GroupLeaver::kWithBackgroundChild}};
  const auto pid_file = [&](const Case& c) { return (tools.path() / (c.tool + ".pid")).string(); };
  using Timed = std::pair<std::optional<std::string>, Clock::duration>;
  std::vector<std::future<Timed>> runs;
  for (const Case& c : cases) {
    tools.add(c.tool, support::group_leaver_script(c.shape, pid_file(c)));
    runs.push_back(std::async(std::launch::async, [tool = c.tool] {
      const auto start = Clock::now();
      auto output = run(tool);
      return Timed{std::move(output), Clock::now() - start};
    }));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    const auto [output, elapsed] = runs[i].get();
    const support::LeaverPids pids = support::read_leaver_pids(pid_file(c));
    const bool reaped =
        pids.child > 0 && !std::filesystem::exists("/proc/" + std::to_string(pids.child));
    if (!reaped) support::kill_leftovers(pids);
    EXPECT_EQ(output, std::nullopt) << c.tool;
    EXPECT_LT(elapsed, std::chrono::seconds(8)) << c.tool;
    EXPECT_TRUE(reaped) << c.tool << ": it did not leave its group, or was not reaped";
    if (pids.background > 0) {
      EXPECT_TRUE(support::process_gone(pids.background)) << c.tool;
    }
  }
}

}  // namespace
}  // namespace larkspire::collectors::linux

namespace larkspire::collectors::linux {
namespace {

std::size_t lines_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

std::vector<support::LoggedEvent> tool_events(const support::LogCapture& log) {
  std::vector<support::LoggedEvent> out;
  for (const auto& e : log.events()) {
    const std::string message = e.fields.value("message", "");
    if (message == "tool_unresponsive" || message == "tool_reaped") out.push_back(e);
  }
  return out;
}

// A tool stuck in the kernel (stat -f on a FUSE mount whose server read the request and went
// silent): the run returns by its deadline plus the grace, the same run (tool and arguments)
// is not started again while the stuck process is there, other arguments are, and the
// WARN and the INFO appear once each, the INFO after the server has gone.
TEST(ToolRunnerTest, AToolStuckInTheKernelIsNotStartedAgainUntilItIsGone) {
  support::TempDir dir;
  std::string why_not;
  const auto fuse = support::SilentFuse::mount_private(dir.path() / "mnt", why_not);
  if (!fuse) GTEST_SKIP() << why_not;
  FakeTools tools;
  const auto runs = tools.path() / "runs";
  tools.add("gpu-tool", "echo \"$@\" >> '" + runs.string() + "'\nexec stat -f \"$1\"");
  const ToolRunner runner{.timeout = std::chrono::milliseconds(300), .search_path = {}};
  const std::string tool_path = (tools.path() / "gpu-tool").string();
  const std::string stuck_args = fuse->point().string() + " --query";
  support::LogCapture log;

  const auto start = Clock::now();
  EXPECT_EQ(runner.run("gpu-tool", {fuse->point().string(), "--query"}, {0}), std::nullopt);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << "deadline plus about a second";
  EXPECT_EQ(lines_in(runs), 1U);

  // Skipped while stuck, without waiting; other arguments still run (and answer here).
  const auto again = Clock::now();
  EXPECT_EQ(runner.run("gpu-tool", {fuse->point().string(), "--query"}, {0}), std::nullopt);
  EXPECT_LT(Clock::now() - again, std::chrono::milliseconds(200));
  EXPECT_EQ(lines_in(runs), 1U);
  EXPECT_TRUE(runner.run("gpu-tool", {"/"}, {0}).has_value());
  EXPECT_EQ(lines_in(runs), 2U);

  const std::vector<support::LoggedEvent> warned{
      {"WARN",
       {{"message", "tool_unresponsive"}, {"path", tool_path}, {"arguments", stuck_args}},
       "larkspire_agent::collectors"}};
  EXPECT_EQ(tool_events(log), warned);

  // The server dies: the stuck process ends, is reaped at the next run, and the tool runs again.
  fuse->die();
  for (int i = 0; i < 300 && lines_in(runs) < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    (void)runner.run("gpu-tool", {fuse->point().string(), "--query"}, {0});
  }
  EXPECT_EQ(lines_in(runs), 3U);
  auto expected = warned;
  expected.push_back({"INFO",
                      {{"message", "tool_reaped"}, {"path", tool_path}, {"arguments", stuck_args}},
                      "larkspire_agent::collectors"});
  EXPECT_EQ(tool_events(log), expected);
}

// Collection passes with a tool stuck in the kernel (docker), and another (virsh) whose third
// failure in a row is a run that got stuck: the passes that find the earlier process still there
// count for nothing, and once it ends the pass logs "tool_reaped" and starts the run, whatever
// the backoff held against it.
TEST(ToolRunnerTest, APassAfterAStuckProcessEndsLogsItsReapingAndStartsTheRun) {
  support::TempDir dir;
  std::string why_not;
  const auto fuse = support::SilentFuse::mount_private(dir.path() / "mnt", why_not);
  if (!fuse) GTEST_SKIP() << why_not;
  FakeTools tools;
  const std::string stat_mount = "exec stat -f '" + fuse->point().string() + "'\n";
  const auto starts = [&](const std::string& name) { return lines_in(tools.path() / name); };
  // Counted with shell builtins only, so that nothing but stat can be slow to start.
  tools.add("docker", "echo >> \"$0.starts\"\n" + stat_mount);
  tools.add("virsh",
            "echo >> \"$0.starts\"\nn=0\nwhile read -r _; do n=$((n + 1)); done < "
            "\"$0.starts\"\n[ \"$n\" -gt 2 ] || exit 1\n" +
                stat_mount);
  support::LogCapture log;
  LinuxCollector collector(
      "/", ToolRunner{.timeout = std::chrono::milliseconds(1000), .search_path = {}});
  const ModuleSet modules{std::string(kVirtualizationContainers),
                          std::string(kVirtualizationVirtualMachines)};

  for (int pass = 0; pass < 5; ++pass) ASSERT_TRUE(collector.collect(modules));
  EXPECT_EQ(starts("docker.starts"), 1U);
  EXPECT_EQ(starts("virsh.starts"), 3U);

  fuse->answer();
  const auto reaped = [&] {
    const auto events = log.events();
    return std::count_if(events.begin(), events.end(), [](const auto& e) {
      return e.fields.value("message", "") == "tool_reaped";
    });
  };
  for (int i = 0; i < 500 && reaped() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(collector.collect(modules));
  }
  EXPECT_EQ(starts("docker.starts"), 2U);
  EXPECT_EQ(starts("virsh.starts"), 4U);

  // Each tool's own events, in order.
  const auto events_of = [&](const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : log.events()) {
      if (e.fields.value("path", "") != (tools.path() / name).string()) continue;
      EXPECT_EQ(e.fields.value("arguments", ""),
                name == "docker" ? "ps --all --format {{json .}}" : "list --all --name");
      out.push_back(e.level + " " + e.fields.value("message", ""));
    }
    return out;
  };
  EXPECT_EQ(events_of("docker"),
            (std::vector<std::string>{"WARN tool_unresponsive", "INFO tool_reaped"}));
  EXPECT_EQ(events_of("virsh"),
            (std::vector<std::string>{"WARN tool_unresponsive", "INFO collector_tool_skipped",
                                      "INFO tool_reaped", "INFO collector_tool_answering"}));
}

}  // namespace
}  // namespace larkspire::collectors::linux
