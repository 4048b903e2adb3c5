// The pending-update section's remembered outcome: fake apt-get and dnf that count their runs,
// run through a tool runner aimed at them, a fixture tree of the package managers' files, and
// the monotonic time as a parameter.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "collectors/linux/package_state_key.h"
#include "collectors/linux/updates.h"
#include "model/telemetry_json.h"
#include "support/fake_tools.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace larkspire::collectors::linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::CollectorOutput;
using Time = PendingUpdates::Clock::time_point;

constexpr const char* kAptOutput =
    "Inst zip [1] (2 Debian:12 [amd64])\nInst unzip [1] (2 Debian:12 [amd64])\nConf zip\n";
constexpr const char* kDnfOutput = "\nzip.x86_64 1.0 updates\nunzip.x86_64 1.0 updates\n";

// Fake tools on PATH that count their runs, and a root holding the files apt and dnf read.
class PackageHost {
 public:
  PackageHost() {
    support::write_file(root() / "var/lib/dpkg/status", "Package: zip\n");
    support::write_file(root() / "var/lib/apt/lists/deb_dists_bookworm_InRelease", "x");
    support::write_file(root() / "etc/apt/apt.conf.d/70debconf", "// debconf\n");
    support::write_file(root() / "var/lib/rpm/rpmdb.sqlite", "rpm");
    support::write_file(root() / "etc/yum.repos.d/fedora.repo", "[fedora]\n");
    support::write_file(root() / "var/cache/dnf/fedora-1234/repodata/repomd.xml", "<repomd/>");
  }

  // A tool that counts its run, then prints `output` and exits with `status` when called with
  // `args`.
  void add_tool(const std::string& name, const std::string& args, const std::string& output,
                int status, const std::string& comment = "") const {
    const fs::path out_file = tools_.path() / (name + ".out");
    support::write_file(out_file, output);
    tools_.add(name, "# " + comment + "\necho run >> '" + count_file(name).string() + "'\n" +
                         "[ \"$*\" = '" + args + "' ] || exit 64\n" + "cat '" + out_file.string() +
                         "'\nexit " + std::to_string(status));
  }

  [[nodiscard]] int runs(const std::string& name) const {
    const std::string text = support::read_file(count_file(name));
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  [[nodiscard]] fs::path root() const { return root_.path(); }
  [[nodiscard]] const ToolRunner& runner() const { return runner_; }

  CollectorOutput pass(Time now) {
    CollectorOutput out;
    section_.collect(runner_, now, out);
    return out;
  }

 private:
  [[nodiscard]] fs::path count_file(const std::string& name) const { return counts_.path() / name; }

  support::FakeTools tools_;
  support::TempDir root_;
  support::TempDir counts_;
  ToolRunner runner_{.timeout = std::chrono::seconds(5), .search_path = tools_.path().string()};
  PendingUpdates section_{root_.path().string()};
};

std::optional<double> count_of(const CollectorOutput& out) {
  if (out.metrics.empty()) return std::nullopt;
  EXPECT_EQ(out.metrics.size(), 1U);
  EXPECT_EQ(out.snapshots.size(), 1U);
  return out.metrics[0].value;
}

void touch(const fs::path& path) { fs::last_write_time(path, fs::last_write_time(path) + 1s); }

// Appends in place: same inode, same directory entry, so only the file's own stamp changes.
void append_in_place(const fs::path& path) { std::ofstream(path, std::ios::app) << "# edited\n"; }

const Time kStart{std::chrono::hours(100)};

struct Invalidation {
  const char* name;
  std::function<void(PackageHost&)> change;
};

// 100 passes with nothing changed run the tool once; each change makes the next pass run it
// again (and the pass after that does not); an hour-old count is taken again.
void expect_reused_until_changed(PackageHost& host, const std::string& tool, double count,
                                 const std::vector<Invalidation>& changes) {
  Time now = kStart;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(count_of(host.pass(now)), count) << "pass " << i;
    now += 1ms;
  }
  EXPECT_EQ(host.runs(tool), 1);
  int expected = 1;
  for (const Invalidation& c : changes) {
    SCOPED_TRACE(c.name);
    c.change(host);
    EXPECT_EQ(count_of(host.pass(now)), count);
    EXPECT_EQ(host.runs(tool), ++expected);
    EXPECT_EQ(count_of(host.pass(now + 1ms)), count);
    EXPECT_EQ(host.runs(tool), expected);
  }
  const Time computed = now;
  EXPECT_EQ(count_of(host.pass(computed + PendingUpdates::kCountMaxAge - 1ms)), count);
  EXPECT_EQ(host.runs(tool), expected);
  EXPECT_EQ(count_of(host.pass(computed + PendingUpdates::kCountMaxAge)), count);
  EXPECT_EQ(host.runs(tool), expected + 1);
}

TEST(PendingUpdatesTest, AptCountIsReusedUntilItsInputsChangeOrAnHourPasses) {
  PackageHost host;
  host.add_tool("apt-get", "--simulate upgrade", kAptOutput, 0);
  expect_reused_until_changed(
      host, "apt-get", 2.0,
      {
          {"dpkg status touched", [](PackageHost& h) { touch(h.root() / "var/lib/dpkg/status"); }},
          {"file added to the lists",
           [](PackageHost& h) {
             support::write_file(h.root() / "var/lib/apt/lists/deb_dists_main_Packages", "x");
           }},
          {"apt.conf.d file edited in place",
           [](PackageHost& h) { append_in_place(h.root() / "etc/apt/apt.conf.d/70debconf"); }},
          {"sources.list created",
           [](PackageHost& h) { support::write_file(h.root() / "etc/apt/sources.list", "deb"); }},
          {"program replaced",
           [](PackageHost& h) {
             h.add_tool("apt-get", "--simulate upgrade", kAptOutput, 0, "a newer apt-get");
           }},
      });
  EXPECT_EQ(host.runs("dnf"), 0);
}

TEST(PendingUpdatesTest, DnfCountIsReusedOnAHostWithoutAptGet) {
  PackageHost host;
  host.add_tool("dnf", "--cacheonly --quiet check-update", kDnfOutput, 100);
  expect_reused_until_changed(
      host, "dnf", 2.0,
      {
          {"rpm database touched",
           [](PackageHost& h) { touch(h.root() / "var/lib/rpm/rpmdb.sqlite"); }},
          {"repository file edited in place",
           [](PackageHost& h) { append_in_place(h.root() / "etc/yum.repos.d/fedora.repo"); }},
          {"repository metadata refreshed",
           [](PackageHost& h) {
             append_in_place(h.root() / "var/cache/dnf/fedora-1234/repodata/repomd.xml");
           }},
          {"new repository cached",
           [](PackageHost& h) {
             support::write_file(h.root() / "var/cache/libdnf5/updates-9/repodata/repomd.xml",
                                 "<repomd/>");
           }},
          {"dnf.conf created",
           [](PackageHost& h) { support::write_file(h.root() / "etc/dnf/dnf.conf", "[main]"); }},
      });
  // apt-get appearing in PATH is a change too: it is asked first, and its count wins.
  host.add_tool("apt-get", "--simulate upgrade", "Inst a (1)\n", 0);
  EXPECT_EQ(count_of(host.pass(kStart + 3h)), 1.0);
  EXPECT_EQ(host.runs("apt-get"), 1);
}

TEST(PendingUpdatesTest, NothingIsReusedForFiveMinutesAndBothToolsAreAskedAgain) {
  PackageHost host;
  host.add_tool("apt-get", "--simulate upgrade", kAptOutput, 100);
  host.add_tool("dnf", "--cacheonly --quiet check-update", kDnfOutput, 1);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(count_of(host.pass(kStart + i * 3s)), std::nullopt) << "pass " << i;
  }
  EXPECT_EQ(host.runs("apt-get"), 1);
  EXPECT_EQ(host.runs("dnf"), 1);
  EXPECT_EQ(count_of(host.pass(kStart + PendingUpdates::kNothingMaxAge)), std::nullopt);
  EXPECT_EQ(host.runs("apt-get"), 2);
  EXPECT_EQ(host.runs("dnf"), 2);

  // A change is seen at once, also within the five minutes.
  host.add_tool("dnf", "--cacheonly --quiet check-update", kDnfOutput, 100);
  EXPECT_EQ(count_of(host.pass(kStart + PendingUpdates::kNothingMaxAge + 1s)), 2.0);
  EXPECT_EQ(host.runs("apt-get"), 3);
  EXPECT_EQ(host.runs("dnf"), 3);
}

// apt-get may take many seconds on a slow board: the listing gets a minute, not the other
// tools' 5 s, and runs at the lowest CPU and I/O priority.
TEST(PendingUpdatesTest, SlowAptGetGivesItsCountAtTheLowestPriority) {
  support::TempDir tools;
  support::TempDir seen;
  const fs::path priority = seen.path() / "priority";
  support::write_script(tools.path() / "apt-get",
                        "PATH=/usr/bin:/bin\nsleep 8\n{ nice; ionice -p $$; } > '" +
                            priority.string() + "'\nprintf '" + kAptOutput + "'");
  const ToolRunner runner{.search_path = tools.path().string()};
  EXPECT_EQ(runner.timeout, 5s);
  const UpdateCount counted = count_pending_updates(runner);
  EXPECT_EQ(counted.count, 2U);
  EXPECT_FALSE(counted.timed_out);
  EXPECT_EQ(support::read_file(priority), "19\nbest-effort: prio 7\n");
}

// A run that its limit ended has held the cycle up for that long already: it is not tried
// again within the hour unless the package state changes. dnf is asked when apt-get fails.
TEST(PendingUpdatesTest, ARunEndedByItsLimitIsNotRepeatedWithinTheHour) {
  PackageHost host;
  support::TempDir slow_tools;
  support::TempDir counts;
  const fs::path runs = counts.path() / "runs";
  for (const char* tool : {"apt-get", "dnf"}) {
    support::write_script(slow_tools.path() / tool,
                          "PATH=/usr/bin:/bin\necho run >> '" + runs.string() + "'\nexec sleep 10");
  }
  const ToolRunner runner{
      .timeout = 200ms, .background_timeout = 300ms, .search_path = slow_tools.path().string()};
  PendingUpdates section(host.root().string());
  const auto pass = [&](Time now) {
    CollectorOutput out;
    section.collect(runner, now, out);
    return count_of(out);
  };
  const auto run_count = [&] {
    const std::string text = fs::exists(runs) ? support::read_file(runs) : "";
    return std::count(text.begin(), text.end(), '\n');
  };
  EXPECT_EQ(pass(kStart), std::nullopt);
  EXPECT_EQ(run_count(), 2) << "apt-get, then dnf";
  EXPECT_EQ(pass(kStart + PendingUpdates::kNothingMaxAge), std::nullopt);
  EXPECT_EQ(pass(kStart + PendingUpdates::kCountMaxAge - 1s), std::nullopt);
  EXPECT_EQ(run_count(), 2);
  EXPECT_EQ(pass(kStart + PendingUpdates::kCountMaxAge), std::nullopt);
  EXPECT_EQ(run_count(), 4);
  touch(host.root() / "var/lib/dpkg/status");
  EXPECT_EQ(pass(kStart + PendingUpdates::kCountMaxAge + 1s), std::nullopt);
  EXPECT_EQ(run_count(), 6);
}

// What the backend receives must not tell a reused count from a fresh one.
TEST(PendingUpdatesTest, ReusedCountMakesTheSameBatchAsAFreshRun) {
  PackageHost host;
  host.add_tool("apt-get", "--simulate upgrade", kAptOutput, 0);
  const auto batch_of = [](CollectorOutput out) {
    model::TelemetryBatch batch;
    batch.sequence_number = 7;
    batch.metrics = std::move(out.metrics);
    batch.snapshots = std::move(out.snapshots);
    return model::write_json(batch);
  };
  const std::string first = batch_of(host.pass(kStart));
  const std::string reused = batch_of(host.pass(kStart + 30s));
  ASSERT_EQ(host.runs("apt-get"), 1);
  PendingUpdates fresh_section(host.root().string());
  CollectorOutput fresh;
  fresh_section.collect(host.runner(), kStart + 30s, fresh);
  EXPECT_EQ(host.runs("apt-get"), 2);
  EXPECT_EQ(reused, batch_of(std::move(fresh)));
  EXPECT_EQ(reused, first);
  EXPECT_NE(reused.find("\"os_update.pending_count\""), std::string::npos);
  EXPECT_NE(reused.find("{\"pending_count\":2}"), std::string::npos);
}

// The key itself: a missing input is a value, and the programs are looked up in PATH.
TEST(PackageStateKeyTest, MissingInputsAndProgramsAreValuesOfTheirOwn) {
  support::TempDir empty;
  support::FakeTools tools;
  const ToolRunner in_path;  // looks in $PATH, which holds only the fake tools
  const std::string bare = package_state_key(empty.string(), in_path);
  EXPECT_NE(bare.find("apt-get in PATH: not found\n"), std::string::npos);
  EXPECT_NE(bare.find("dnf in PATH: not found\n"), std::string::npos);
  EXPECT_NE(bare.find(empty.string() + "/var/lib/dpkg/status -\n"), std::string::npos);
  EXPECT_EQ(package_state_key(empty.string(), in_path), bare);

  tools.add("dnf", "exit 0");
  const std::string with_dnf = package_state_key(empty.string(), in_path);
  EXPECT_NE(with_dnf, bare);
  EXPECT_NE(with_dnf.find("dnf in PATH: " + (tools.path() / "dnf").string() + " "),
            std::string::npos);
  support::write_file(empty.path() / "var/lib/dpkg/status", "");
  EXPECT_NE(package_state_key(empty.string(), in_path), with_dnf);
}

}  // namespace
}  // namespace larkspire::collectors::linux
