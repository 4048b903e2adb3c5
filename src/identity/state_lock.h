// One agent per state directory: a running agent holds an exclusive lock on the file
// agent.lock in it for its whole life (identity.json cannot carry the lock: every save
// replaces it by a rename). Nothing else in the agent opens that file, since closing any
// descriptor of it would drop the lock (see sys/record_lock.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.h"
#include "base/result.h"
#include "sys/owned_fd.h"

namespace larkspire::identity {

inline constexpr const char* kLockFileName = "agent.lock";

struct StateLock {
  sys::OwnedFd fd;          // open while this process holds the lock
  std::int64_t holder = 0;  // otherwise the pid of the agent that holds it (0: not known)

  [[nodiscard]] bool held() const { return fd.open(); }
};

// Takes the lock without waiting. A missing state directory is created first (0700), as the
// first start creates it anyway; the lock file is created with 0600.
base::Result<StateLock> lock_state_directory(const std::filesystem::path& state_dir);

// "another agent is running with state directory DIR (pid P)".
base::Error another_agent_running(const std::filesystem::path& state_dir, std::int64_t pid);

// The pid of the agent that holds the state directory's lock (0: not known); nothing when
// none does. Creates and changes nothing.
base::Result<std::optional<std::int64_t>> running_agent(const std::filesystem::path& state_dir);

}  // namespace larkspire::identity
