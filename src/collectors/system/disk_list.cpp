#include "collectors/system/disk_list.h"

#include <algorithm>
#include <set>
#include <utility>

#include "collectors/system/mounts.h"
#include "log/log.h"
#include "sys/child_process.h"
#include "sys/line_read.h"
#include "sys/path_access.h"
#include "sys/rooted_path.h"

namespace larkspire::collectors::system {

DiskList::DiskList(std::string root, sys::FsStatsFunction size, std::chrono::milliseconds deadline,
                   bool report_own_view)
    : root_(std::move(root)),
      helper_(std::move(size)),
      deadline_(deadline),
      report_own_view_(report_own_view) {
  // The first reading is taken at start-up, before the agent has registered: what it would say
  // waits for the first pass, so a start that fails logs nothing.
  const bool report = std::exchange(report_own_view_, false);
  refresh();
  report_own_view_ = report;
  starting_ = false;
}

std::size_t DiskList::stuck_inside() const {
  return static_cast<std::size_t>(
      std::count_if(stuck_.begin(), stuck_.end(), [](const auto& e) { return e.second.inside(); }));
}

void DiskList::note_cap(std::size_t stuck) {
  if (stuck >= kMaxStuckSizeQueries && !capped_) {
    capped_ = true;
    log::warn(log::kCollectors, "filesystem_queries_capped", {{"stuck", stuck}});
  } else if (stuck < kMaxStuckSizeQueries && capped_) {
    capped_ = false;
    log::info(log::kCollectors, "filesystem_queries_resumed", {{"stuck", stuck}});
  }
}

void DiskList::note_table(const std::string& path, const base::Result<void>& read) {
  if (read) {
    table_warned_ = false;
  } else if (!starting_ && !table_warned_) {
    // Without the table there is no storage figure at all, / included: never in silence.
    table_warned_ = true;
    log::warn(log::kCollectors, "mount_table_unreadable",
              {{"path", path}, {"error", read.error().message()}});
  }
}

void DiskList::refresh() {
  disks_.clear();
  sys::reap_abandoned_children();
  // Stuck calls that have returned since: their mounts may be asked again.
  std::set<sys::FsStatsQueries*> seen;
  for (auto& [id, stuck] : stuck_) {
    if (seen.insert(stuck.queries.get()).second) stuck.queries->collect();
  }

  // The service's sandbox has mounts of its own (its state directory, a private /tmp) that
  // would count the host's disks twice: the host's are PID 1's, taken through its root.
  const std::string host_root = sys::under_root(root_, "/proc/1/root");
  const bool host_view = sys::can_enter_directory(host_root.c_str());
  if (!host_view && report_own_view_ && !own_view_reported_) {
    own_view_reported_ = true;
    log::info(log::kCollectors, "host_filesystems_not_visible", {{"path", "/proc/1/root"}});
  }
  const std::string table =
      sys::under_root(root_, host_view ? "/proc/1/mountinfo" : "/proc/self/mountinfo");
  // Parsed as it is read: a node with thousands of mounts has a table of megabytes, of which
  // only the parsed entries are kept.
  std::vector<MountEntry> entries;
  const auto read = sys::for_each_line(table.c_str(), buffer_, [&entries](std::string_view line) {
    if (auto entry = parse_mountinfo_line(line)) entries.push_back(std::move(*entry));
  });
  note_table(table, read);
  std::vector<MountEntry> listed =
      read ? visible_disks(std::move(entries)) : std::vector<MountEntry>{};

  // A stuck mount that left the table is forgotten once its call has returned (never while
  // it is still inside: that call holds its ID).
  std::erase_if(stuck_, [&listed](const auto& entry) {
    return !entry.second.inside() &&
           std::none_of(listed.begin(), listed.end(),
                        [&entry](const MountEntry& m) { return m.mount_id == entry.first; });
  });

  const std::size_t stuck = stuck_inside();
  note_cap(stuck);
  if (stuck >= kMaxStuckSizeQueries) return;  // no new query, and so no figures

  std::vector<std::size_t> asked;  // positions in `listed`
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto it = stuck_.find(listed[i].mount_id);
    if (it != stuck_.end() && it->second.inside()) continue;  // one waiting call per mount
    asked.push_back(i);
    paths.push_back(host_view ? host_root + listed[i].mount_point
                              : sys::under_root(root_, listed[i].mount_point));
  }
  if (asked.empty()) return;
  // Every query shares one deadline, so a pass waits at most that long however many mounts
  // hang; no more calls may be left inside than the cap allows.
  const auto queries = helper_.run(paths, kMaxStuckSizeQueries - stuck,
                                   std::chrono::steady_clock::now() + deadline_);
  if (queries == nullptr) return;

  for (std::size_t q = 0; q < asked.size(); ++q) {
    MountEntry& mount = listed[asked[q]];
    const auto it = stuck_.find(mount.mount_id);
    const auto& answer = queries->answer(q);
    if (!answer) {
      if (!queries->inside(q)) continue;  // not started before the deadline: next pass
      if (it == stuck_.end()) {
        log::warn(log::kCollectors, "filesystem_unresponsive", {{"mount", mount.mount_point}});
      }
      stuck_[mount.mount_id] = Stuck{mount.mount_point, queries, q};
      continue;
    }
    if (it != stuck_.end()) {
      stuck_.erase(it);
      log::info(log::kCollectors, "filesystem_responsive", {{"mount", mount.mount_point}});
    }
    if (!*answer) continue;
    disks_.push_back(Disk{std::move(mount.source), std::move(mount.mount_point),
                          (*answer)->total_bytes, (*answer)->available_bytes});
  }
  note_cap(stuck_inside());
}

}  // namespace larkspire::collectors::system
