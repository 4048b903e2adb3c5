// The identity file: loaded once at start, created with a fresh identity on the very first
// start, and replaced atomically on every save that changes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "identity/agent_state.h"
#include "sys/file_stamp.h"

namespace larkspire::identity {

class StateStore {
 public:
  // The store for `state_dir`/identity.json; touches no file.
  explicit StateStore(const std::filesystem::path& state_dir);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Loads the identity file. Only when nothing at all has its name (missing, say) is a fresh
  // identity created and saved; an entry that exists is never replaced, however broken:
  // "failed to read agent identity" (a link, a FIFO or another non-regular file included) /
  // "failed to parse agent identity". A state directory or identity file that belongs to
  // another user than the agent's effective one fails ("... is owned by another user").
  base::Result<AgentState> load_or_create() const;

  // The same checks and reading as load_or_create, but nothing when no entry has the
  // identity file's name: creates and changes nothing.
  base::Result<std::optional<AgentState>> load_existing() const;

  // Replaces the identity file with the whole record: 0700 directory, temporary sibling
  // written and flushed with 0600 set on its descriptor, renamed over the file, directory
  // flushed. When the text is byte for byte what this store last wrote or read (or the record
  // equals the one it last saved), and the file still has the stamp it had then (mode, owner
  // and change time included), only the directory is made sure of (created, 0700) and the
  // file is left alone: most saves of a cycle would otherwise rewrite the same bytes.
  base::Result<void> save(const AgentState& state) const;

 private:
  // What this store knows to be on disk; forgotten whenever a save fails part-way.
  struct OnDisk {
    // The file's text as read, or as written when `state` alone cannot tell (see remember).
    std::string text;
    sys::FileStamp stamp;
    // The record the file holds, once a save has seen it (a file as read may be laid out
    // otherwise than this version writes it, and is then written afresh at the first save).
    std::optional<AgentState> state;
  };

  void remember(std::string text, const sys::FileStamp& stamp, const AgentState& state) const;

  std::filesystem::path path_;
  // A memo of the file, not part of the store's meaning, so saving stays a const operation.
  mutable std::optional<OnDisk> on_disk_;
};

}  // namespace larkspire::identity
