// The agent on a host with a FUSE mount whose daemon stopped answering: bindfs mounted over a
// temporary folder in a private mount namespace of the test (so no other test can touch it),
// then stopped with SIGSTOP, which makes statvfs on it hang until SIGCONT. The agent runs in a
// PID namespace of the test whose PID 1 sees those mounts, as the host's PID 1 sees the host's.
// Root, /dev/fuse and bindfs are needed; the test is skipped with the reason printed otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "e2e/fault_runs.h"
#include "support/find_program.h"
#include "support/pid_namespace.h"
#include "support/private_mounts.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kModules =
    R"([{"key":"system.uptime","is_enabled":true},{"key":"storage.filesystems","is_enabled":true}])";

bool mounted(const fs::path& point) {
  std::ifstream mounts("/proc/thread-self/mounts");
  for (std::string line; std::getline(mounts, line);) {
    if (line.find(" " + point.string() + " fuse") != std::string::npos) return true;
  }
  return false;
}

// bindfs in the foreground over `dir`/mnt, its daemon the test's child.
class FuseMount {
 public:
  static std::unique_ptr<FuseMount> make(const fs::path& dir, std::string& why_not) {
    const auto bindfs = support::find_program("bindfs");
    if (!bindfs) {
      why_not = "bindfs is not installed";
      return nullptr;
    }
    if (!fs::exists("/dev/fuse")) {
      why_not = "no /dev/fuse";
      return nullptr;
    }
    auto mounts = support::PrivateMounts::enter(why_not);
    if (!mounts) return nullptr;
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "mnt");
    std::unique_ptr<FuseMount> mount(new FuseMount(std::move(mounts), dir / "mnt"));
    mount->daemon_ = std::make_unique<support::AgentProcess>(
        bindfs->string(),
        std::vector<std::string>{"-f", (dir / "src").string(), mount->point_.string()},
        std::map<std::string, std::string>{});
    for (int i = 0; i < 1000 && !mounted(mount->point_); ++i) std::this_thread::sleep_for(10ms);
    if (!mounted(mount->point_)) {
      why_not = "bindfs did not mount: " + mount->daemon_->wait(5s).err;
      return nullptr;
    }
    return mount;
  }
  ~FuseMount() {
    resume();
    umount2(point_.c_str(), MNT_DETACH);
  }
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  [[nodiscard]] const fs::path& point() const { return point_; }
  void stop() { daemon_->send_signal(SIGSTOP); }
  void resume() { daemon_->send_signal(SIGCONT); }

 private:
  FuseMount(std::unique_ptr<support::PrivateMounts> mounts, fs::path point)
      : mounts_(std::move(mounts)), point_(std::move(point)) {}
  std::unique_ptr<support::PrivateMounts> mounts_;
  fs::path point_;
  std::unique_ptr<support::AgentProcess> daemon_;
};

// Waits until the backend holds at least `n` telemetry batches.
bool wait_for_batches(const E2eFixture& fx, std::size_t n, std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (fx.requests_to(kTelemetry).size() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(HungMountE2eTest, TheAgentKeepsItsCyclesAndTheMountComesBackWhenItAnswers) {
  support::TempDir dir;
  std::string why_not;
  const auto fuse = FuseMount::make(dir.path(), why_not);
  if (!fuse) {
    std::printf("skipped: %s\n", why_not.c_str());
    GTEST_SKIP() << why_not;
  }
  const auto ns = support::PidNamespace::make(why_not);
  if (!ns) GTEST_SKIP() << why_not;
  const std::string mount = fuse->point().string();
  const std::string mount_label = "\"mount\":\"" + mount + "\"";
  fuse->stop();

  // Stuck from the start: cycles go on without the mount, and SIGINT ends the agent while
  // its size query is still inside statvfs. Leak detection at exit would stop every thread
  // first, which a thread inside a FUSE request never does: off for this run.
  {
    E2eFixture fx(kModules);
    std::unique_ptr<support::AgentProcess> started;
    ns->inside([&] {
      started = std::make_unique<support::AgentProcess>(fx.env(
          {{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"}, {"ASAN_OPTIONS", "detect_leaks=0"}}));
    });
    support::AgentProcess& agent = *started;
    ASSERT_TRUE(wait_for_batches(fx, 3, 60s)) << agent.output_so_far();
    agent.send_signal(SIGINT);
    const AgentExit exit = agent.wait(20s);
    EXPECT_EQ(exit.status, 0) << exit.err;
    const auto stuck = events_named(exit.lines(), "filesystem_unresponsive");
    ASSERT_EQ(stuck.size(), 1U) << exit.out;
    EXPECT_EQ(stuck[0].text("mount"), mount) << stuck[0];
    EXPECT_EQ(stuck[0].level, "WARN") << stuck[0];
    EXPECT_EQ(stuck[0].target, "larkspire_agent::collectors") << stuck[0];
    for (const auto& batch : fx.requests_to(kTelemetry)) {
      EXPECT_NE(batch.body.find("\"mount\":\"/\""), std::string::npos) << "other mounts reported";
      EXPECT_EQ(batch.body.find(mount_label), std::string::npos) << "the stuck mount left out";
    }
  }

  // Stuck at start, then the daemon answers again: the mount is reported from then on.
  {
    E2eFixture fx(kModules);
    std::unique_ptr<support::AgentProcess> started;
    ns->inside([&] {
      started = std::make_unique<support::AgentProcess>(
          fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "1"}}));
    });
    support::AgentProcess& agent = *started;
    ASSERT_TRUE(agent.wait_for_event("filesystem_unresponsive", 30s)) << agent.output_so_far();
    fuse->resume();
    ASSERT_TRUE(agent.wait_for_event("filesystem_responsive", 30s)) << agent.output_so_far();
    const std::size_t before = fx.requests_to(kTelemetry).size();
    ASSERT_TRUE(wait_for_batches(fx, before + 1, 30s)) << agent.output_so_far();
    // Both readings may fall in the first cycle, before the agent listens for SIGINT.
    stop_in_pause(agent);
    const AgentExit exit = agent.wait(20s);
    EXPECT_EQ(exit.status, 0) << exit.err;
    const auto back = events_named(exit.lines(), "filesystem_responsive");
    ASSERT_EQ(back.size(), 1U) << exit.out;
    EXPECT_EQ(back[0].text("mount"), mount) << back[0];
    EXPECT_EQ(back[0].level, "INFO") << back[0];
    EXPECT_EQ(count_events(exit.lines(), "filesystem_unresponsive"), 1U);
    EXPECT_NE(fx.requests_to(kTelemetry).back().body.find(mount_label), std::string::npos);
  }
}

}  // namespace
}  // namespace larkspire::test
