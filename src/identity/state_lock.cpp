/*
 * Takes or queries the lock on one file inside the state directory, through the record-lock
 * helpers; a lock held elsewhere comes back as a result with its holder's pid, not as an error.
 */
#include "identity/state_lock.h"

#include <string>

#include "sys/dir_create.h"
#include "sys/file_mode.h"
#include "sys/path_access.h"
#include "sys/record_lock.h"

namespace larkspire::identity {

base::Result<StateLock> lock_state_directory(const std::filesystem::path& state_dir) {
  // Only a directory created here gets its mode set; an existing one is left as it is.
  if (!sys::path_exists(state_dir)) {
    LK_TRY(sys::create_directory_tree(state_dir).context("failed to create agent state directory"));
    LK_TRY(sys::set_permissions(state_dir, 0700));
  }
  const std::filesystem::path path = state_dir / kLockFileName;
  sys::RecordLockAttempt attempt =
      LK_TRY(sys::lock_file(path.c_str())
                 .context("failed to lock agent state directory " + path.string()));
  return StateLock{std::move(attempt.fd), attempt.holder};
}

base::Error another_agent_running(const std::filesystem::path& state_dir, std::int64_t pid) {
  // A pid of 0 or below prints as "unknown".
  return base::Error("another agent is running with state directory " + state_dir.string() +
                     " (pid " + (pid > 0 ? std::to_string(pid) : std::string("unknown")) + ")");
}

base::Result<std::optional<std::int64_t>> running_agent(const std::filesystem::path& state_dir) {
  const std::filesystem::path path = state_dir / kLockFileName;
  return sys::lock_holder(path.c_str()).context("failed to read the lock of " + path.string());
}

}  // namespace larkspire::identity
