// An exclusive fcntl record lock over a whole file. Unlike flock and open-file-description
// locks it belongs to the process, not to a descriptor: a forked child (the size helper) or a
// spawned tool never holds it, so it ends with the process that took it, and F_GETLK tells
// the holder's pid. The price: the process loses it when it closes any descriptor of that
// file, so the file must be one that nothing else in the process opens.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "sys/owned_fd.h"

namespace larkspire::sys {

struct RecordLockAttempt {
  OwnedFd fd;               // open while the lock is held; closing it releases the lock
  std::int64_t holder = 0;  // when another process holds it: its pid (0 when it cannot be told)
};

// Opens `path` (created with mode 0600 when missing; a symbolic link is not followed and only
// a regular file is locked) and takes the lock without waiting.
base::Result<RecordLockAttempt> lock_file(const char* path);

// The pid of the process holding a lock on `path` (0 when it cannot be told); nothing when no
// process holds one or the file does not exist. Opens the file read-only and creates nothing.
base::Result<std::optional<std::int64_t>> lock_holder(const char* path);

}  // namespace larkspire::sys
