// Table tests of the facility's text parsers: each odd input is one row.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "base/utf8.h"
#include "collectors/system/meminfo.h"
#include "collectors/system/mounts.h"
#include "collectors/system/os_release.h"
#include "collectors/system/proc_stat.h"
#include "collectors/system/process_stat.h"
#include "collectors/system/text.h"
#include "collectors/system/uptime.h"
#include "support/proc_tree_builder.h"
#include "support/result_matchers.h"

namespace larkspire::collectors::system {
namespace {

using support::IsOk;

// Checks how many U+FFFD replacements utf8_lossy writes, not only that bad bytes go. A prefix that
// could still have become a valid character is replaced as a whole, so E2 82 before "x" gives one.
// In E0 80 AF the 80 may not follow E0, so E0 ends there and each byte gets its own replacement,
// three in all.
TEST(TextTest, ReplacesEachMaximalIllFormedSubsequence) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    // A std::string, not a char pointer, so that the last row can carry a NUL byte in its middle
    // and still be compared over all three bytes.
    std::string in;
    std::string out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFF"
       "bad",
       r + "bad"},
      {"\xC0\xAF", r + r},                  // overlong lead bytes are never valid
      {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xE2\x82", r},                      // truncated at the end: one replacement
      {"\xE2\x82x", r + "x"},
      {"\xF0\x9F\x98", r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
  }
}

// The name holds both kinds of parenthesis, so the line contains "(a) (b)". A parser that stopped
// at the first ")" would return "a" as the name and "(" as the state; the name has to run to the
// last ")".
TEST(ProcessStatTest, ReadsNameStateTimesAndSizes) {
  const std::string line = larkspire::support::stat_line({.pid = 42,
                                                          .name = "a) (b",
                                                          .state = 'R',
                                                          .utime = 70,
                                                          .stime = 30,
                                                          .start_time = 9999,
                                                          .virtual_bytes = 123456,
                                                          .resident_pages = 7});
  const auto stat = parse_process_stat(line);
  ASSERT_THAT(stat, IsOk());
  EXPECT_EQ(stat->name, "a) (b");
  EXPECT_EQ(stat->state, 'R');
  // User and system time are added together: 70 + 30 = 100 ticks.
  EXPECT_EQ(stat->cpu_ticks, 100U);
  EXPECT_EQ(stat->start_time, 9999U);
  EXPECT_EQ(stat->virtual_bytes, 123456U);
  EXPECT_EQ(stat->resident_pages, 7U);
}

TEST(ProcessStatTest, OddLines) {
  const std::string full = larkspire::support::stat_line({.pid = 1, .name = "x"});
  const std::string no_state =
      larkspire::support::stat_line({.pid = 1, .name = "x", .state = '\0'});
  const auto parsed_no_state = parse_process_stat(no_state);
  ASSERT_TRUE(parsed_no_state);
  EXPECT_EQ(parsed_no_state->state, '\0');

  // A negative page count is read as 0. Converted straight to the unsigned field, -3 would become
  // an enormous size.
  const std::string negative_rss = larkspire::support::stat_line({.pid = 1, .resident_pages = -3});
  const auto parsed_negative = parse_process_stat(negative_rss);
  ASSERT_TRUE(parsed_negative);
  EXPECT_EQ(parsed_negative->resident_pages, 0U);

  // Each row breaks one need of the parser: some text, a name in parentheses, fields after the
  // state, the parentheses in the right order, a numeric user time and a resident size, which the
  // last row stops just short of. The cut line keeps 34 characters, too few to reach the start
  // time and sizes.
  for (const std::string& bad :
       {std::string(""), std::string("1 x S 1 2 3"), full.substr(0, full.find(") ") + 30),
        std::string("1 (x) S"), std::string("1 )x( S 1"),
        std::string("1 (x) S 1 1 1 0 -1 0 0 0 0 0 abc 0 0 0 20 0 1 0 100 4096 1"),
        std::string("1 (x) S 1 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 100 4096")}) {
    EXPECT_FALSE(parse_process_stat(bad)) << bad;
  }
}

TEST(ProcStatTest, UsageBetweenReadings) {
  CpuTimes times;
  // Busy time leaves out the idle column: 10 of 10 + 30 ticks. The core lines jump from cpu0 to
  // cpu2, so a core's id must come from its label and not from its place in the vector.
  ASSERT_TRUE(parse_proc_stat("cpu  10 0 0 30 0\ncpu0 10 0 0 30 0\ncpu2 0 0 0 1 0\n", times));
  EXPECT_EQ(times.all.busy, 10U);
  EXPECT_EQ(times.all.total, 40U);
  ASSERT_EQ(times.cores.size(), 2U);
  EXPECT_EQ(times.cores[1].id, 2U);

  // Usage is the growth of busy over the growth of total: from {10, 40} to {20, 60} that is 10 /
  // 20, or 50 percent. Without growth in total there is nothing to divide by, and the result is 0.
  const struct {
    CpuTicks before, after;
    float percent;
  } cases[] = {
      {{10, 40}, {20, 60}, 50.0F},
      {{10, 40}, {10, 40}, 0.0F},  // no time passed
      {{10, 40}, {5, 30}, 0.0F},   // counters reset (processor back online)
      {{0, 0}, {1, 3}, static_cast<float>(100.0 / 3.0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usage_percent(c.before, c.after), c.percent);
  }
  // No line at all, no cpu line, three columns where the idle time is the fourth, and a column
  // that is not a number: each fails the whole parse.
  for (const char* bad : {"", "intr 1 2\n", "cpu  1 2 3\n", "cpu  1 x 3 4\n"}) {
    EXPECT_FALSE(parse_proc_stat(bad, times)) << bad;
  }
}

TEST(MeminfoTest, BytesAndFallbackForOldKernels) {
  const auto modern = parse_meminfo(
      "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 600 kB\nSwapTotal: 50 kB\n"
      "SwapFree: 20 kB\n");
  EXPECT_EQ(modern.total_bytes, 1000U * 1024);
  EXPECT_EQ(modern.available_bytes, 600U * 1024);
  EXPECT_EQ(modern.swap_total_bytes, 50U * 1024);
  EXPECT_EQ(modern.swap_free_bytes, 20U * 1024);
  const auto old =
      parse_meminfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 10 kB\nCached: 200 kB\n");
  // Without MemAvailable the figure is free + buffers + cached, 100 + 10 + 200 = 310 kB. The
  // absent swap lines leave swap at 0 and do not make the parse fail.
  EXPECT_EQ(old.available_bytes, 310U * 1024);
  EXPECT_EQ(old.swap_total_bytes, 0U);
}

TEST(MountsTest, DecodesEscapesAndKeepsOnlyDisks) {
  // The fields before the lone dash vary in number (none, "shared:1", or "shared:2 master:3"), so
  // type and source can be found only by looking for that dash. Blanks and backslashes in paths
  // come as octal escapes: \040 is a space, \134 a backslash.
  const auto entries = parse_mountinfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "23 22 8:17 /sub\\040dir /mnt/a\\040b\\134c rw shared:2 master:3 - xfs /dev/my\\040disk rw\n"
      "short line - ext4\n"
      "24 22 0:5 / /run rw - tmpfs - rw\n"
      "25 22 8:33 / /sys/x rw - ext4 /dev/sdc1 rw\n"
      "26 22 8:49 / /system rw - ext4 /dev/sdd1 rw\n"
      "27 22 8:65 / /proc rw - ext4 /dev/sde1 rw\n"
      "28 27 0:40 / /proc/sys/fs/binfmt_misc rw - autofs systemd-1 rw\n");
  // Eight lines go in and seven entries come out: the short line is dropped without spoiling its
  // neighbours. Stopping here on a mismatch keeps the indexing below within bounds.
  ASSERT_EQ(entries.size(), 7U);
  EXPECT_EQ(entries[1].mount_id, "23");
  EXPECT_EQ(entries[1].mount_point, "/mnt/a b\\c");
  EXPECT_EQ(entries[1].fs_type, "xfs");
  EXPECT_EQ(entries[1].source, "/dev/my disk");
  EXPECT_EQ(entries[2].source, "-") << "a source may be written as a dash";
  std::vector<std::string> disks;
  for (const auto& e : entries) {
    if (is_disk(e)) disks.push_back(e.mount_point);
  }
  // An ext4 type is not enough: mounts at /proc and below /sys are left out as well. /system
  // stays, so the path must be matched by whole components and not by its first letters.
  EXPECT_EQ(disks, (std::vector<std::string>{"/", "/mnt/a b\\c", "/system"}));
}

// A mount on top of another at the same point hides it, and a mount made later on an ancestor
// path hides what was mounted below it; whatever sits on a hidden mount is hidden too. Only then
// are pseudo file systems left out, so a tmpfs over a disk hides that disk instead of lending it
// its figures. The table is not in mounting order: the parent relation tells.
TEST(MountsTest, OnlyVisibleMountsCountAsDisks) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // ID, parent ID, mount point, type
    std::vector<std::string> disks;  // visible disks as "point source"
  };
  // The expected disks stand in table order, which is why the last case ends with "/". In the case
  // of the later ancestor, mount 4 on /srv covers 2 and 3, and 5 goes with its parent 2; /srvx in
  // the next case is no child of /srv.
  const Case cases[] = {
      {"a disk on top of a disk",
       {"1 0 / ext4", "2 1 /data ext4", "3 2 /data xfs"},
       {"/ /dev/1", "/data /dev/3"}},
      {"a tmpfs over a disk hides it",
       {"1 0 / ext4", "2 1 /data ext4", "3 2 /data tmpfs"},
       {"/ /dev/1"}},
      {"a disk over a tmpfs",
       {"1 0 / ext4", "2 1 /data tmpfs", "3 2 /data ext4"},
       {"/ /dev/1", "/data /dev/3"}},
      {"an ancestor mounted later hides what was below",
       {"1 0 / ext4", "2 1 /srv/a/b ext4", "3 1 /srv/c ext4", "4 1 /srv tmpfs",
        "5 2 /srv/a/b/d ext4"},
       {"/ /dev/1"}},
      {"a mount made on the ancestor is seen",
       {"1 0 / ext4", "2 1 /srv tmpfs", "3 2 /srv/a ext4", "4 1 /srvx ext4"},
       {"/ /dev/1", "/srv/a /dev/3", "/srvx /dev/4"}},
      {"a root on top hides the old tree",
       {"1 0 / ext4", "2 1 /data ext4", "3 1 / xfs"},
       {"/ /dev/3"}},
      {"siblings at one point: the one listed later is seen, and nothing on the other",
       {"1 0 / ext4", "2 1 /data ext4", "3 1 /data xfs", "4 2 /data/x ext4"},
       {"/ /dev/1", "/data /dev/3"}},
      {"listed before the root they sit on",
       {"21 27 /proc proc", "22 27 /data ext4", "26 22 /data/pts ext4", "29 26 /data/pts xfs",
        "27 1 / ext4"},
       {"/data /dev/22", "/data/pts /dev/29", "/ /dev/27"}},
  };
  for (const Case& c : cases) {
    std::string table;
    for (const std::string& line : c.lines) {
      std::istringstream in(line);
      std::string id, parent, point, type;
      in >> id >> parent >> point >> type;
      // The ID is used again in the device name, so the source shows which of several mounts at
      // one point was chosen: "3 2 /data xfs" becomes "3 2 8:3 / /data rw - xfs /dev/3 rw".
      table += id + " " + parent + " 8:" + id + " / " + point + " rw - " + type + " /dev/" + id +
               " rw\n";
    }
    std::vector<std::string> seen;
    for (const MountEntry& e : visible_disks(parse_mountinfo(table))) {
      seen.push_back(e.mount_point + " " + e.source);
    }
    EXPECT_EQ(seen, c.disks) << c.name;
  }
}

TEST(UptimeTest, WholeSeconds) {
  // The fraction is cut off, not rounded: 12345.67 gives 12345. It may be missing altogether, as
  // in the next line, but a point with no digits after it is refused.
  EXPECT_EQ(parse_uptime("12345.67 40000.00\n"), 12345U);
  EXPECT_EQ(parse_uptime("7 1"), 7U);
  for (const char* bad : {"", "x 1", "-1.00 2", "1. 2"}) {
    EXPECT_FALSE(parse_uptime(bad)) << bad;
  }
}

TEST(OsReleaseTest, DescriptionFromNameAndVersion) {
  const struct {
    const char* text;
    const char* description;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "Linux (Debian GNU/Linux 12)"},
      {"NAME='Arch Linux'\n", "Linux (Arch Linux)"},
      {"VERSION_ID=9.3\n", "Linux (unknown 9.3)"},
      {"# nothing\nID=x\n", "Linux"},
      {"NAME=\"\"\nVERSION_ID=\"\"\n", "Linux"},
      {"NAME=\"Say \\\"hi\\\" \\\\o/\"\n", "Linux (Say \"hi\" \\o/)"},
      {"NAME=\"unterminated\nNAME=Later\n", "Linux (Later)"},
      {"  NAME=First\nNAME=Second\n", "Linux (Second)"},
      {"NAME=\"Bad \xFF\"\n", "Linux (Bad \xEF\xBF\xBD)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(parse_os_release(c.text)), c.description) << c.text;
  }
}

TEST(OsReleaseTest, ReadsEtcThenUsrLibAndSaysUnknownWithoutEither) {
  larkspire::support::TempDir root;
  // With no file to read, the optional results are empty and only operating_system_version puts a
  // text in their place.
  EXPECT_EQ(long_os_version(root.string()), std::nullopt);
  EXPECT_EQ(operating_system_version(root.string()), "Unknown Linux");
  EXPECT_EQ(distribution_name(root.string()), std::nullopt);

  larkspire::support::write_file(root.path() / "usr/lib/os-release", "NAME=Fallback\n");
  EXPECT_EQ(operating_system_version(root.string()), "Linux (Fallback)");

  // The file under usr/lib is still there, so this shows that etc wins when both exist.
  larkspire::support::write_file(root.path() / "etc/os-release", "NAME=Main\nVERSION_ID=2\n");
  EXPECT_EQ(operating_system_version(root.string()), "Linux (Main 2)");
  EXPECT_EQ(distribution_name(root.string()), "Main");

  // The two files are not merged: an etc file without NAME gives plain "Linux" and no distribution
  // name, although usr/lib still says "Fallback".
  larkspire::support::write_file(root.path() / "etc/os-release", "ID=bare\n");
  EXPECT_EQ(long_os_version(root.string()), "Linux");
  EXPECT_EQ(distribution_name(root.string()), std::nullopt);
}

}  // namespace
}  // namespace larkspire::collectors::system
