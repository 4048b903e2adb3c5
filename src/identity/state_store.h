// The identity file: loaded once at start, created with a fresh identity on the very first
// start, and replaced atomically on every save.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "identity/agent_state.h"

namespace larkspire::identity {

class StateStore {
 public:
  // The store for `state_dir`/identity.json; touches no file.
  explicit StateStore(const std::filesystem::path& state_dir);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Loads the identity file. Only when its metadata cannot be queried at all (missing, say)
  // is a fresh identity created and saved; a file that exists is never replaced, however
  // broken: "failed to read agent identity" / "failed to parse agent identity".
  base::Result<AgentState> load_or_create() const;

  // Replaces the identity file with the whole record: 0700 directory, temporary sibling
  // written and flushed, 0600, renamed over the file, directory flushed, 0600 again.
  base::Result<void> save(const AgentState& state) const;

 private:
  std::filesystem::path path_;
};

}  // namespace larkspire::identity
