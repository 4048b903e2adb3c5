// The "disk list" handle: mounted file systems that are real storage, with their space, as
// the host sees them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "sys/fs_stats_query.h"
#include "sys/read_buffer.h"

namespace larkspire::collectors::system {

struct Disk {
  std::string device;       // bytes as in the mount table
  std::string mount_point;  // likewise
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

// How long one reading waits for the size queries of all mounts together.
inline constexpr std::chrono::milliseconds kSizeQueryDeadline{1500};
// Size queries left inside their calls at most; at this many no new one is started.
inline constexpr std::size_t kMaxStuckSizeQueries = 16;

class DiskList {
 public:
  // Takes the first reading. `size` and `deadline` are test seams; `report_own_view` says
  // whether falling back to the agent's own view of the mounts is logged (not in a
  // diagnostics run).
  explicit DiskList(std::string root = "/", sys::FsStatsFunction size = sys::fs_stats,
                    std::chrono::milliseconds deadline = kSizeQueryDeadline,
                    bool report_own_view = true);

  // Reads the mount table again: unmounted file systems drop out, new ones come in, space
  // figures are renewed. The table and the sizes are PID 1's (the host's, not those of the
  // service's sandbox), or the agent's own where PID 1's root cannot be entered. A file system
  // whose statistics cannot be read is left out, and so is one whose size query misses the
  // deadline: that mount is stuck (logged once) and is not queried again while its earlier
  // call is inside; it comes back, logged once, when a query answers in time again. A new
  // mount at the same point is another mount and is queried at once.
  void refresh();

  [[nodiscard]] const std::vector<Disk>& disks() const { return disks_; }

 private:
  struct Stuck {
    std::string mount_point;
    std::shared_ptr<sys::FsStatsQueries> queries;
    std::size_t index = 0;
    [[nodiscard]] bool inside() const { return queries->inside(index); }
  };

  [[nodiscard]] std::size_t stuck_inside() const;
  void note_cap(std::size_t stuck);
  // WARN once when the mount table cannot be read; again after it was read once more.
  void note_table(const std::string& path, const base::Result<void>& read);

  std::string root_;
  // Runs the size queries: one helper process kept across readings.
  sys::FsStatsHelper helper_;
  std::chrono::milliseconds deadline_;
  bool report_own_view_;
  bool own_view_reported_ = false;
  bool capped_ = false;
  bool starting_ = true;  // the first reading, at start-up, logs nothing
  bool table_warned_ = false;
  // Lines of the mount table pass through it; it grows only to the longest line.
  sys::ReadBuffer buffer_{std::size_t{64} * 1024};
  std::vector<Disk> disks_;
  // Stuck mounts by mount ID. A mount's ID is not given to another mount while a call on it
  // is still inside (the call holds the mount), so a remount at the same point is never
  // taken for the stuck one.
  std::map<std::string, Stuck> stuck_;
};

}  // namespace larkspire::collectors::system
