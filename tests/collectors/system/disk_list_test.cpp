// The disk list with a size query that blocks until the test lets it go, as statvfs does on a
// hung network or FUSE mount: the reading keeps its deadline, the mount is left out and marked
// stuck, gets no second call while the first is inside, and comes back once it answers.
#include "collectors/system/disk_list.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace larkspire::collectors::system {
namespace {

using namespace std::chrono_literals;

// The size function's shared state; it outlives the test on the workers' side.
struct Gate {
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  int hung_calls = 0;
  bool sigint_blocked = true;  // in every call so far

  void release() {
    const std::lock_guard lock(mutex);
    released = true;
    released_cv.notify_all();
  }
  int calls() {
    const std::lock_guard lock(mutex);
    return hung_calls;
  }
};

std::vector<std::string> mount_points(const DiskList& list) {
  std::vector<std::string> out;
  for (const Disk& d : list.disks()) out.push_back(d.mount_point);
  return out;
}

std::size_t count_events(const std::vector<std::string>& lines, const std::string& message) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
    return l.find("\"message\":\"" + message + "\"") != std::string::npos &&
           l.find("\"mount\":\"/mnt/hung\"") != std::string::npos &&
           l.find("\"target\":\"larkspire_agent::collectors\"") != std::string::npos;
  }));
}

TEST(DiskListTest, AHungMountIsLeftOutWithOneWaitingCallAndComesBackWhenItAnswers) {
  support::TempDir root;
  const std::string table =
      "/dev/vda1 / ext4 rw 0 0\nserver:/export /mnt/hung nfs rw 0 0\n/dev/vdb1 /mnt/data ext4 rw "
      "0 0\n";
  support::write_file(root.path() / "proc/mounts", table);
  auto gate = std::make_shared<Gate>();
  const sys::FsStatsFunction size = [gate](const char* path) -> base::Result<sys::FsStats> {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    std::unique_lock lock(gate->mutex);
    gate->sigint_blocked = gate->sigint_blocked && sigismember(&mask, SIGINT) == 1;
    if (std::string_view(path).ends_with("/mnt/hung")) {
      ++gate->hung_calls;
      gate->released_cv.wait(lock, [&] { return gate->released; });
    }
    return sys::FsStats{.total_bytes = 1000, .available_bytes = 400};
  };
  support::LogCapture log;

  DiskList list(root.string(), size, 100ms);
  const std::vector<std::string> others{"/", "/mnt/data"};
  EXPECT_EQ(mount_points(list), others);
  EXPECT_EQ(count_events(log.lines(), "filesystem_unresponsive"), 1U);

  // Still inside its call: skipped without a second one, also after leaving the table and
  // coming back, and logged only once.
  list.refresh();
  support::write_file(root.path() / "proc/mounts", "/dev/vda1 / ext4 rw 0 0\n");
  list.refresh();
  support::write_file(root.path() / "proc/mounts", table);
  list.refresh();
  EXPECT_EQ(mount_points(list), others);
  EXPECT_EQ(gate->calls(), 1);
  EXPECT_EQ(count_events(log.lines(), "filesystem_unresponsive"), 1U);
  EXPECT_EQ(count_events(log.lines(), "filesystem_responsive"), 0U);

  // Once the call has returned, the next reading asks again and lists the mount.
  gate->release();
  for (int i = 0; i < 500 && mount_points(list).size() < 3; ++i) {
    std::this_thread::sleep_for(10ms);
    list.refresh();
  }
  EXPECT_EQ(mount_points(list), (std::vector<std::string>{"/", "/mnt/hung", "/mnt/data"}));
  EXPECT_EQ(gate->calls(), 2);
  EXPECT_EQ(count_events(log.lines(), "filesystem_unresponsive"), 1U);
  EXPECT_EQ(count_events(log.lines(), "filesystem_responsive"), 1U);
  EXPECT_TRUE(gate->sigint_blocked) << "workers must leave signals to the agent's thread";
}

}  // namespace
}  // namespace larkspire::collectors::system
