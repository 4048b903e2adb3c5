// The disk list with size functions that block, as statvfs does on a hung network or FUSE
// mount. The queries run in a helper process, so the functions here share nothing with the
// test but files: a call appends its path to a log, and a blocking one waits until a release
// file appears. The reading keeps its deadline, a stuck mount is left out with one waiting call,
// a new mount at its point is asked at once, and no more calls are left stuck than the cap.
#include "collectors/system/disk_list.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "collectors/system/mounts.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"

namespace larkspire::collectors::system {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A fixture root whose PID 1 sees `table` and whose root is the tree itself.
class HostTree {
 public:
  HostTree() {
    fs::create_directories(root_.path() / "proc/1");
    fs::create_directory_symlink("../..", root_.path() / "proc/1/root");
    support::write_file(file("hold"), "");
  }
  void mounts(const std::string& table) const {
    support::write_file(root_.path() / "proc/1/mountinfo", table);
  }
  [[nodiscard]] std::string root() const { return root_.string(); }
  [[nodiscard]] fs::path file(const char* name) const { return root_.path() / name; }

  // Calls made so far, one path a line (only those whose path ends in `suffix`).
  [[nodiscard]] std::size_t calls(const std::string& suffix) const {
    std::ifstream in(file("calls"));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.ends_with(suffix) ? 1U : 0U;
    return n;
  }
  // Removing the tree releases them too, so no helper outlives the test.
  void release() const { fs::remove(file("hold")); }

  // Answers at once, except for paths holding one of `hung`, which wait for release();
  // with `only_first`, only the first call on such a path waits.
  [[nodiscard]] sys::FsStatsFunction size(std::vector<std::string> hung,
                                          bool only_first = false) const {
    return [calls = file("calls"), hold = file("hold"), hung,
            only_first](const char* path) -> base::Result<sys::FsStats> {
      const std::string text(path);
      std::size_t earlier = 0;
      {
        std::ifstream in(calls);
        for (std::string line; std::getline(in, line);) earlier += line == text ? 1U : 0U;
      }
      std::ofstream(calls, std::ios::app) << text << "\n";
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      if (sigismember(&mask, SIGINT) != 1) std::ofstream(calls, std::ios::app) << "SIGINT open\n";
      const bool blocks = std::any_of(hung.begin(), hung.end(), [&](const std::string& h) {
        return text.find(h) != std::string::npos;
      });
      while (blocks && !(only_first && earlier > 0) && fs::exists(hold)) {
        std::this_thread::sleep_for(10ms);
      }
      return sys::FsStats{.total_bytes = 1000, .available_bytes = 400};
    };
  }

 private:
  support::TempDir root_;
};

std::string line(int id, const std::string& point, const std::string& type = "ext4") {
  // The root is mount 20; everything else sits on it.
  return std::to_string(id) + (point == "/" ? " 1" : " 20") + " 8:" + std::to_string(id) + " / " +
         point + " rw - " + type + " /dev/d" + std::to_string(id) + " rw\n";
}

std::vector<std::string> mount_points(const DiskList& list) {
  std::vector<std::string> out;
  for (const Disk& d : list.disks()) out.push_back(d.mount_point);
  return out;
}

std::vector<std::string> messages(const support::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& e : log.events()) {
    out.push_back(
        e.level + " " + e.fields.value("message", "") + " " +
        (e.fields.contains("mount") ? e.fields["mount"].get<std::string>() : e.fields.dump()));
  }
  return out;
}

// Waits for the helper's calls to show in the log (they run in another process).
bool wait_for_calls(const HostTree& tree, const std::string& suffix, std::size_t n) {
  for (int i = 0; i < 500 && tree.calls(suffix) < n; ++i) std::this_thread::sleep_for(10ms);
  return tree.calls(suffix) >= n;
}

TEST(DiskListTest, AHungMountIsLeftOutWithOneWaitingCallAndComesBackWhenItAnswers) {
  HostTree tree;
  const std::string table = line(20, "/") + line(21, "/mnt/hung", "nfs") + line(22, "/mnt/data");
  tree.mounts(table);
  support::LogCapture log;

  DiskList list(tree.root(), tree.size({"/mnt/hung"}), 100ms);
  const std::vector<std::string> others{"/", "/mnt/data"};
  EXPECT_EQ(mount_points(list), others);
  EXPECT_EQ(messages(log), (std::vector<std::string>{"WARN filesystem_unresponsive /mnt/hung"}));

  // Still inside its call: skipped without a second one, also after leaving the table and
  // coming back, and logged only once.
  list.refresh();
  tree.mounts(line(20, "/"));
  list.refresh();
  tree.mounts(table);
  list.refresh();
  EXPECT_EQ(mount_points(list), others);
  EXPECT_TRUE(wait_for_calls(tree, "/mnt/data", 3));
  EXPECT_EQ(tree.calls("/mnt/hung"), 1U);
  EXPECT_EQ(messages(log).size(), 1U);

  // Once the call has returned, the next reading asks again and lists the mount.
  tree.release();
  for (int i = 0; i < 100 && mount_points(list).size() < 3; ++i) {
    std::this_thread::sleep_for(10ms);
    list.refresh();
  }
  EXPECT_EQ(mount_points(list), (std::vector<std::string>{"/", "/mnt/hung", "/mnt/data"}));
  EXPECT_EQ(tree.calls("/mnt/hung"), 2U);
  EXPECT_EQ(messages(log), (std::vector<std::string>{"WARN filesystem_unresponsive /mnt/hung",
                                                     "INFO filesystem_responsive /mnt/hung"}));
  EXPECT_EQ(tree.calls("SIGINT open"), 0U) << "signals stay with the agent";
}

// The cure operators use: lazy unmount of the dead mount and a new one at the same point. The
// new mount (another ID) is asked on the very next pass, while the old call is still inside.
TEST(DiskListTest, ANewMountAtAStuckPointIsAskedAtOnce) {
  HostTree tree;
  tree.mounts(line(20, "/") + line(21, "/mnt/share", "fuse.sshfs"));
  support::LogCapture log;
  DiskList list(tree.root(), tree.size({"/mnt/share"}, /*only_first=*/true), 100ms);
  EXPECT_EQ(mount_points(list), (std::vector<std::string>{"/"}));

  tree.mounts(line(20, "/") + line(23, "/mnt/share", "fuse.sshfs"));
  list.refresh();
  EXPECT_EQ(mount_points(list), (std::vector<std::string>{"/", "/mnt/share"}));
  EXPECT_EQ(tree.calls("/mnt/share"), 2U);
  EXPECT_EQ(messages(log), (std::vector<std::string>{"WARN filesystem_unresponsive /mnt/share"}));
  tree.release();
}

// More hung mounts than the cap: no more than 16 calls are ever left inside; while that many
// are, no query is started at all and the pass has no storage figures; one WARN when the cap is
// reached, one INFO when it is left.
TEST(DiskListTest, NoMoreCallsAreLeftStuckThanTheCap) {
  HostTree tree;
  std::string table = line(20, "/");
  for (int i = 0; i < 20; ++i) table += line(30 + i, "/mnt/dead" + std::to_string(i), "nfs");
  tree.mounts(table);
  support::LogCapture log;

  DiskList list(tree.root(), tree.size({"/mnt/dead"}), 200ms);
  ASSERT_TRUE(wait_for_calls(tree, "/", 1));
  std::this_thread::sleep_for(100ms);
  std::size_t hung_calls = tree.calls("") - tree.calls("/");
  EXPECT_EQ(hung_calls, 16U) << support::read_file(tree.file("calls"));
  list.refresh();
  list.refresh();
  EXPECT_EQ(list.disks().size(), 0U) << "no figures while the cap is reached";
  std::this_thread::sleep_for(100ms);
  hung_calls = tree.calls("") - tree.calls("/");
  EXPECT_EQ(hung_calls, 16U);
  EXPECT_EQ(tree.calls("/"), 1U) << "not even the healthy mount is asked";
  const auto events = messages(log);
  EXPECT_EQ(
      std::count_if(events.begin(), events.end(),
                    [](const auto& e) { return e.starts_with("WARN filesystem_unresponsive"); }),
      16);
  EXPECT_EQ(std::count(events.begin(), events.end(),
                       "WARN filesystem_queries_capped "
                       "{\"message\":\"filesystem_queries_capped\",\"stuck\":16}"),
            1);

  tree.release();
  for (int i = 0; i < 100 && list.disks().size() < 21; ++i) {
    std::this_thread::sleep_for(10ms);
    list.refresh();
  }
  EXPECT_EQ(list.disks().size(), 21U);
  const auto after = messages(log);
  EXPECT_EQ(
      std::count_if(after.begin(), after.end(),
                    [](const auto& e) { return e.starts_with("INFO filesystem_queries_resumed"); }),
      1);
  EXPECT_EQ(
      std::count_if(after.begin(), after.end(),
                    [](const auto& e) { return e.starts_with("WARN filesystem_queries_capped"); }),
      1);
}

// A node with thousands of pod mounts has a table of megabytes: every line is read, and the
// disks come out as from a small table, the root listed last included.
TEST(DiskListTest, AMountTableOverFourMebibytesIsReadWhole) {
  HostTree tree;
  std::string table;
  const std::string pod(900, 'p');
  for (int i = 0; i < 5500; ++i) {
    const std::string n = std::to_string(100 + i);
    table += n + " 20 0:" + n + " / /var/lib/kubelet/pods/" + pod + n +
             "/volumes/kubernetes.io~projected/kube-api-access rw - tmpfs tmpfs-" + pod + n +
             " rw\n";
    if (i == 2000) table += line(21, "/data");
  }
  table += line(20, "/");
  ASSERT_GT(table.size(), std::size_t{4} << 20U);
  tree.mounts(table);
  support::LogCapture log;
  DiskList list(tree.root(), [](const char*) -> base::Result<sys::FsStats> {
    return sys::FsStats{.total_bytes = 1000, .available_bytes = 400};
  });
  list.refresh();
  EXPECT_EQ(mount_points(list), (std::vector<std::string>{"/data", "/"}));
  ASSERT_EQ(list.disks().size(), 2U);
  EXPECT_EQ(list.disks()[1].device, "/dev/d20");
  EXPECT_EQ(list.disks()[1].total_bytes, 1000U);
  EXPECT_EQ(messages(log), std::vector<std::string>{});
}

// Without its mount table the agent has no storage figure at all: said once (not at start-up,
// before the agent has registered), and again if the table comes back and then fails again.
TEST(DiskListTest, AnUnreadableMountTableIsLoggedOnce) {
  HostTree tree;
  const std::string path = tree.file("proc/1/mountinfo").string();
  fs::create_directory(path);  // opens, but cannot be read
  support::LogCapture log;
  DiskList list(tree.root(), tree.size({}));
  EXPECT_EQ(messages(log), std::vector<std::string>{}) << "nothing at start-up";
  list.refresh();
  list.refresh();
  EXPECT_TRUE(list.disks().empty());
  const auto warned = log.events();
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_EQ(warned[0].name(), "mount_table_unreadable");
  EXPECT_EQ(warned[0].level, "WARN");
  EXPECT_EQ(warned[0].target, "larkspire_agent::collectors");
  EXPECT_EQ(warned[0].text("path"), path);
  EXPECT_EQ(warned[0].text("error"), "Is a directory (os error 21)");

  fs::remove(path);
  tree.mounts(line(20, "/"));
  list.refresh();
  EXPECT_EQ(mount_points(list), (std::vector<std::string>{"/"}));
  fs::remove(path);  // missing
  list.refresh();
  list.refresh();
  EXPECT_TRUE(list.disks().empty());
  EXPECT_EQ(support::count_events(log.lines(), "mount_table_unreadable"), 2U);
  tree.release();
}

// PID 1's table and root where its root can be entered; the agent's own table and paths
// otherwise, said once in the log (not at all in a diagnostics run).
TEST(DiskListTest, TheHostsMountsWhereVisibleAndTheAgentsOwnOtherwise) {
  struct Case {
    const char* name;
    bool host_root;
    bool report;
    std::string queried;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"host view", true, true, "/proc/1/root/mnt/host", {}},
      {"own view",
       false,
       true,
       "/mnt/own",
       {"INFO host_filesystems_not_visible "
        "{\"message\":\"host_filesystems_not_visible\",\"path\":\"/proc/1/root\"}"}},
      {"own view, diagnostics run", false, false, "/mnt/own", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostTree tree;
    if (!c.host_root) fs::remove(tree.file("proc/1/root"));
    tree.mounts(line(20, "/") + line(21, "/mnt/host"));
    support::write_file(tree.file("proc/self/mountinfo"), line(20, "/") + line(22, "/mnt/own"));
    support::LogCapture log;
    DiskList list(tree.root(), tree.size({}), 1s, c.report);
    list.refresh();
    ASSERT_EQ(list.disks().size(), 2U);
    EXPECT_EQ(list.disks()[1].mount_point, c.host_root ? "/mnt/host" : "/mnt/own");
    EXPECT_EQ(tree.calls(c.queried), 2U);
    EXPECT_EQ(messages(log), c.logged);
  }
}

// Real mounts in a private namespace, sized by the real query in the helper: a file mounted
// over a file (as /etc/hosts is in a container) is no disk; a directory mounted beside it is.
TEST(DiskListTest, AFileMountedOverAFileIsNoDisk) {
  const support::TempDir dir;  // outlives the mounts, so it can be removed
  std::string why_not;
  auto mounts = support::PrivateMounts::enter(why_not);
  if (!mounts) GTEST_SKIP() << why_not;
  const fs::path hosts = dir.path() / "hosts";
  const fs::path over = dir.path() / "etc-hosts";
  const fs::path data = dir.path() / "data";
  const fs::path seen = dir.path() / "seen";
  support::write_file(hosts, "127.0.0.1 here\n");
  support::write_file(over, "");
  fs::create_directory(data);
  fs::create_directory(seen);
  mounts->bind(hosts, over);
  mounts->bind(data, seen);

  // The host as this thread sees it: PID 1 with this namespace's table and the root.
  const std::string table = support::read_file("/proc/thread-self/mountinfo");
  const auto entries = parse_mountinfo(table);
  if (std::none_of(entries.begin(), entries.end(), [&](const MountEntry& e) {
        return e.mount_point == seen.string() && is_disk(e);
      })) {
    GTEST_SKIP() << "the temporary directory is on a file system the disk list leaves out";
  }
  HostTree tree;
  tree.mounts(table);
  fs::remove(tree.file("proc/1/root"));
  fs::create_directory_symlink("/", tree.file("proc/1/root"));
  const DiskList list(tree.root(), sys::fs_stats, 10s);  // a loaded machine still answers
  const std::vector<std::string> points = mount_points(list);
  EXPECT_NE(std::find(points.begin(), points.end(), seen.string()), points.end());
  EXPECT_EQ(std::find(points.begin(), points.end(), over.string()), points.end());
}

}  // namespace
}  // namespace larkspire::collectors::system
