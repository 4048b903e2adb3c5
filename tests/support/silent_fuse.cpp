/*
 * Serves a minimal FUSE file system from one background thread. mount() opens the device, mounts
 * it and starts serve(), which answers each request at once except STATFS, whose ids collect in
 * held_ until answer() releases them. The mutex guards the counters, flags and held ids shared
 * with the test's threads. die() wakes the thread through stop_pipe_, joins it and only then
 * closes the device; the destructor does the same before unmounting.
 */
#include "support/silent_fuse.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace larkspire::support {
namespace {

// Header and body lie in one block because the kernel takes a reply as a single write whose size
// must equal the header's length field.
template <typename Body>
struct Reply {
  fuse_out_header header;
  Body body;
};

}  // namespace

std::unique_ptr<SilentFuse> SilentFuse::mount(const std::filesystem::path& point,
                                              std::string& why_not) {
  const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device < 0) {
    why_not = std::string("cannot open /dev/fuse: ") + std::strerror(errno);
    return nullptr;
  }
  // The mount is tied to the open device by its descriptor number; rootmode is octal and names a
  // directory, as the GETATTR reply does.
  const std::string options =
      "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
  if (::mount("silent", point.c_str(), "fuse.silent", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_not = std::string("cannot mount a FUSE file system: ") + std::strerror(errno);
    ::close(device);
    return nullptr;
  }
  // From here the object owns device and mount, so the early return below cleans up both through
  // the destructor.
  std::unique_ptr<SilentFuse> fuse(new SilentFuse(point, device));
  if (::pipe2(fuse->stop_pipe_, O_CLOEXEC) != 0) {
    why_not = "pipe failed";
    return nullptr;
  }
  // Started last, because serve() polls the device and the pipe from its first step.
  fuse->server_ = std::thread([raw = fuse.get()] { raw->serve(); });
  return fuse;
}

std::unique_ptr<SilentFuse> SilentFuse::mount_private(const std::filesystem::path& point,
                                                      std::string& why_not) {
  auto mounts = PrivateMounts::enter(why_not);
  if (!mounts) return nullptr;
  std::filesystem::create_directories(point);
  auto fuse = mount(point, why_not);
  if (fuse) fuse->namespace_ = std::move(mounts);
  return fuse;
}

SilentFuse::SilentFuse(std::filesystem::path point, int device)
    : point_(std::move(point)), device_(device) {}

SilentFuse::~SilentFuse() {
  die();
  if (server_.joinable()) server_.join();
  for (const int fd : stop_pipe_) {
    if (fd >= 0) ::close(fd);
  }
  ::umount2(point_.c_str(), MNT_DETACH);
}

int SilentFuse::statfs_requests() {
  const std::lock_guard lock(mutex_);
  return statfs_requests_;
}

bool SilentFuse::wait_for_statfs(int n, std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // The count includes requests read before the call, so a STATFS that came early is not missed.
  return changed_.wait_for(lock, deadline, [&] { return statfs_requests_ >= n; });
}

void SilentFuse::answer() {
  const std::lock_guard lock(mutex_);
  // Set under the same lock that releases the held requests, so one arriving meanwhile is either
  // in held_ already or sees the flag.
  answering_ = true;
  answer_held();
}

void SilentFuse::answer_held() {
  for (const std::uint64_t unique : held_) {
    Reply<fuse_statfs_out> out{};
    out.header = {sizeof(out), 0, unique};
    // The id ties the reply to its request, so held ones can be answered late. The figures
    // describe 1000 blocks of 4096 bytes, 4,096,000 in all, with 500 free and 400 available to
    // ordinary users.
    out.body.st.blocks = 1000;
    out.body.st.bfree = 500;
    out.body.st.bavail = 400;
    out.body.st.bsize = 4096;
    out.body.st.namelen = 255;
    out.body.st.frsize = 4096;
    reply(&out, sizeof(out));
  }
  held_.clear();
}

void SilentFuse::die() {
  {
    const std::lock_guard lock(mutex_);
    if (dead_) return;
    dead_ = true;
  }
  // A write that fails finds the pipe full or gone: the server wakes either way.
  if (stop_pipe_[1] >= 0) {
    [[maybe_unused]] const ssize_t sent = ::write(stop_pipe_[1], "x", 1);
  }
  // Joined without holding the mutex, which serve() may need to finish its current request. The
  // join also lets serve() read device_ unlocked, as it changes only afterwards.
  if (server_.joinable()) server_.join();
  // Closing the last descriptor of the device aborts the connection.
  const std::lock_guard lock(mutex_);
  ::close(device_);
  // A later answer() then writes to -1, which fails harmlessly instead of reaching a reused
  // descriptor.
  device_ = -1;
}

void SilentFuse::reply(const void* header_and_body, std::size_t size) {
  // A reply the kernel refuses (the request was interrupted) has nothing to answer.
  [[maybe_unused]] const ssize_t sent = ::write(device_, header_and_body, size);
}

void SilentFuse::serve() {
  // The kernel refuses reads into a buffer smaller than this.
  std::vector<char> buffer(std::size_t{1} << 20U);
  for (;;) {
    std::array<pollfd, 2> watched{{{device_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}}};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the device, so a stop wins over requests still waiting.
    if (watched[1].revents != 0) return;
    const ssize_t n = ::read(device_, buffer.data(), buffer.size());
    // ENOENT means the request was interrupted before it could be read; the next one may be fine.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
    if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;
    fuse_in_header in{};
    std::memcpy(&in, buffer.data(), sizeof(in));
    const std::lock_guard lock(mutex_);
    switch (in.opcode) {
      case FUSE_INIT: {
        fuse_init_in init{};
        // Copies no more than arrived, since kernels differ in the length of this struct; the rest
        // stays zero.
        std::memcpy(&init, buffer.data() + sizeof(in), std::min(sizeof(init), n - sizeof(in)));
        Reply<fuse_init_out> out{};
        out.header = {sizeof(out), 0, in.unique};
        out.body.major = FUSE_KERNEL_VERSION;
        // Settles on the older of the two minor versions, so neither side uses what the other
        // lacks.
        out.body.minor = std::min<std::uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
        out.body.max_readahead = init.max_readahead;
        out.body.max_background = 16;
        out.body.congestion_threshold = 12;
        out.body.max_write = 4096;
        out.body.time_gran = 1;
        reply(&out, sizeof(out));
        break;
      }
      case FUSE_GETATTR: {
        Reply<fuse_attr_out> out{};
        out.header = {sizeof(out), 0, in.unique};
        out.body.attr.ino = FUSE_ROOT_ID;
        out.body.attr.mode = S_IFDIR | 0755;
        out.body.attr.nlink = 2;
        out.body.attr.blksize = 4096;
        reply(&out, sizeof(out));
        break;
      }
      case FUSE_STATFS:
        ++statfs_requests_;
        changed_.notify_all();
        // Queued even when answering, so that late and immediate replies take the same path.
        held_.push_back(in.unique);
        if (answering_) answer_held();
        break;
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
      case FUSE_DESTROY:
        break;  // no reply is expected (interrupts are ignored, as a silent server does)
      default: {
        // Errors travel as negated errno values in a bare header without a body.
        fuse_out_header out{sizeof(fuse_out_header), in.opcode == FUSE_LOOKUP ? -ENOENT : -ENOSYS,
                            in.unique};
        reply(&out, sizeof(out));
        break;
      }
    }
  }
}

}  // namespace larkspire::support
