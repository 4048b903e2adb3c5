#include "sys/record_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "sys/file_open.h"

namespace larkspire::sys {
namespace {

struct ::flock whole_file(short type) {
  struct ::flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

// Non-blocking, so that a FIFO planted under the name is never waited on.
int open_entry(const char* path, int flags, std::uint32_t mode) {
  return open_retrying(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
}

base::Result<void> regular_file(int fd) {
  struct ::stat info {};
  if (::fstat(fd, &info) != 0) return base::fail(base::system_error(errno));
  if (!S_ISREG(info.st_mode)) return base::fail("not a regular file");
  return {};
}

// The holder of a lock that conflicts with an exclusive one; nothing when there is none.
base::Result<std::optional<std::int64_t>> conflicting_holder(int fd) {
  struct ::flock probe = whole_file(F_WRLCK);
  if (::fcntl(fd, F_GETLK, &probe) != 0) return base::fail(base::system_error(errno));
  if (probe.l_type == F_UNLCK) return std::optional<std::int64_t>();
  // An open-file-description lock reports -1: no single process holds it.
  return std::optional<std::int64_t>(probe.l_pid > 0 ? probe.l_pid : 0);
}

}  // namespace

base::Result<RecordLockAttempt> lock_file(const char* path) {
  OwnedFd fd(open_entry(path, O_RDWR | O_CREAT, 0600));
  if (!fd.open()) return base::fail(base::system_error(errno));
  LK_TRY(regular_file(fd.get()));
  // A holder may end between a refused lock and the question who holds it: then try again.
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    struct ::flock lock = whole_file(F_WRLCK);
    if (::fcntl(fd.get(), F_SETLK, &lock) == 0) return RecordLockAttempt{std::move(fd), 0};
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) {
      return base::fail(base::system_error(errno));
    }
    if (const auto holder = LK_TRY(conflicting_holder(fd.get()))) {
      return RecordLockAttempt{OwnedFd(), *holder};
    }
  }
  return RecordLockAttempt{OwnedFd(), 0};
}

base::Result<std::optional<std::int64_t>> lock_holder(const char* path) {
  const OwnedFd fd(open_entry(path, O_RDONLY, 0));
  if (!fd.open()) {
    if (errno == ENOENT) return std::optional<std::int64_t>();
    return base::fail(base::system_error(errno));
  }
  LK_TRY(regular_file(fd.get()));
  return conflicting_holder(fd.get());
}

}  // namespace larkspire::sys
