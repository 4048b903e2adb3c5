// A FUSE file system of the tests' own, spoken directly on /dev/fuse, that behaves like a
// server which read a request and then went silent: it answers INIT and GETATTR (LOOKUP with
// "no such entry"), reads every STATFS and holds it unanswered. A caller of statvfs on it then
// sits in an uninterruptible wait that even SIGKILL does not end, until the test lets the
// server answer or kills it (closing the device fails every request still held).
// Mount it in a private mount namespace (PrivateMounts) so nothing else on the host sees it,
// and never look at it from the test process itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/private_mounts.h"

namespace larkspire::support {

class SilentFuse {
 public:
  // Mounts on `point` (an existing directory) in the calling thread's mount namespace. Empty,
  // with the reason in `why_not`, where /dev/fuse cannot be opened or mounted (callers skip).
  static std::unique_ptr<SilentFuse> mount(const std::filesystem::path& point,
                                           std::string& why_not);
  // Enters a private mount namespace first (see PrivateMounts) and creates `point`.
  static std::unique_ptr<SilentFuse> mount_private(const std::filesystem::path& point,
                                                   std::string& why_not);
  ~SilentFuse();
  SilentFuse(const SilentFuse&) = delete;
  SilentFuse& operator=(const SilentFuse&) = delete;

  [[nodiscard]] const std::filesystem::path& point() const { return point_; }
  // STATFS requests read so far (held or answered).
  int statfs_requests();
  // Waits until at least `n` STATFS requests have been read.
  bool wait_for_statfs(int n, std::chrono::milliseconds deadline);
  // Answers the held requests and every later one.
  void answer();
  // Closes the device, as a crashed server does: held and later requests fail, the mount
  // stays until it is unmounted.
  void die();

 private:
  SilentFuse(std::filesystem::path point, int device);
  void serve();
  void answer_held();  // with the mutex held
  void reply(const void* header_and_body, std::size_t size);

  std::unique_ptr<PrivateMounts> namespace_;  // unmounted after the file system itself
  std::filesystem::path point_;
  int device_;
  int stop_pipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answering_ = false;
  bool dead_ = false;
  int statfs_requests_ = 0;
  std::vector<std::uint64_t> held_;  // unique ids of unanswered STATFS requests
  std::thread server_;
};

}  // namespace larkspire::support
