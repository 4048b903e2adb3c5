#include "collectors/system/disk_list.h"

#include <algorithm>

#include "collectors/system/mounts.h"
#include "collectors/system/rooted_path.h"
#include "log/log.h"
#include "sys/file_read.h"

namespace larkspire::collectors::system {

DiskList::DiskList(std::string root, sys::FsStatsFunction size, std::chrono::milliseconds deadline)
    : root_(std::move(root)),
      mounts_path_(under_root(root_, "/proc/mounts")),
      size_(std::move(size)),
      deadline_(deadline) {
  refresh();
}

void DiskList::refresh() {
  disks_.clear();
  const auto text = sys::read_file(mounts_path_.c_str(), buffer_);
  if (!text) return;
  // A later mount over the same point hides the earlier one; the statistics are the visible
  // one's, so each point is listed once, with the visible device, and queried once.
  std::vector<Disk> listed;
  for (MountEntry& entry : parse_mounts(*text)) {
    if (!is_disk(entry)) continue;
    const auto same = std::find_if(listed.begin(), listed.end(), [&entry](const Disk& d) {
      return d.mount_point == entry.mount_point;
    });
    if (same != listed.end()) {
      same->device = std::move(entry.device);
    } else {
      listed.push_back({std::move(entry.device), std::move(entry.mount_point)});
    }
  }

  // Every query starts at once and all share one deadline, so a pass waits at most that long
  // however many mounts hang.
  std::vector<std::shared_ptr<sys::FsStatsQuery>> queries(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto stuck = stuck_.find(listed[i].mount_point);
    if (stuck != stuck_.end() && !stuck->second->answered()) continue;  // still inside its call
    queries[i] = sys::FsStatsQuery::start(under_root(root_, listed[i].mount_point), size_);
  }
  std::vector<std::shared_ptr<sys::FsStatsQuery>> started;
  std::copy_if(queries.begin(), queries.end(), std::back_inserter(started),
               [](const auto& query) { return query != nullptr; });
  sys::wait_for_answers(started, std::chrono::steady_clock::now() + deadline_);

  for (std::size_t i = 0; i < listed.size(); ++i) {
    Disk& disk = listed[i];
    if (queries[i] == nullptr) continue;
    const auto answer = queries[i]->answer();
    const auto stuck = stuck_.find(disk.mount_point);
    if (!answer) {
      if (stuck == stuck_.end()) {
        log::warn(log::kCollectors, "filesystem_unresponsive", {{"mount", disk.mount_point}});
      }
      stuck_[disk.mount_point] = queries[i];
      continue;
    }
    if (stuck != stuck_.end()) {
      stuck_.erase(stuck);
      log::info(log::kCollectors, "filesystem_responsive", {{"mount", disk.mount_point}});
    }
    if (!*answer) continue;
    disk.total_bytes = (*answer)->total_bytes;
    disk.available_bytes = (*answer)->available_bytes;
    disks_.push_back(std::move(disk));
  }
  // A stuck mount that left the table is forgotten once its call has returned (never while
  // it is still inside, so a remount cannot get a second waiting call).
  std::erase_if(stuck_, [&listed](const auto& entry) {
    return entry.second->answered() &&
           std::none_of(listed.begin(), listed.end(),
                        [&entry](const Disk& d) { return d.mount_point == entry.first; });
  });
}

}  // namespace larkspire::collectors::system
