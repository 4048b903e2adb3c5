#include "identity/state_store.h"

#include <cstdint>
#include <string>

#include "base/base64url.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "sys/dir_create.h"
#include "sys/durable_write.h"
#include "sys/file_mode.h"
#include "sys/file_rename.h"
#include "sys/os_random.h"
#include "sys/process_id.h"
#include "sys/regular_file_read.h"

namespace larkspire::identity {
namespace {

std::filesystem::path temporary_path(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  return temp;
}

// The indented file text, without a final newline.
std::string identity_file_text(const AgentState& state) {
  std::string out;
  base::JsonWriter writer(out, base::JsonWriter::Layout::kIndented);
  write_json(writer, state);
  return out;
}

// False for a record holding a figure that is not a number, which is unequal to itself.
bool equal_to_itself(const AgentState& state) {
  const AgentState& same = state;
  return state == same;
}

// A fresh identity: random seed and installation id, everything else empty.
AgentState fresh_agent_state() {
  base::ed25519::Seed seed{};
  sys::random_bytes(seed);
  AgentState state;
  state.signing_key = base::base64url_encode(seed);
  seed.fill(0);
  state.installation_id = sys::new_uuid_v4();
  return state;
}

// Fails when `stamp` (of `path`) names another owner than the agent's effective user.
base::Result<void> owned_by_agent(const std::filesystem::path& path, const sys::FileStamp& stamp) {
  const std::uint32_t agent = sys::effective_user_id();
  if (stamp.owner == agent) return {};
  return base::fail(path.string() + " belongs to user " + std::to_string(stamp.owner) +
                    ", the agent runs as user " + std::to_string(agent));
}

}  // namespace

StateStore::StateStore(const std::filesystem::path& state_dir)
    : path_(state_dir / "identity.json") {}

base::Result<AgentState> StateStore::load_or_create() const {
  if (auto existing = LK_TRY(load_existing())) return std::move(*existing);
  AgentState state = fresh_agent_state();
  LK_TRY(save(state));
  return state;
}

base::Result<std::optional<AgentState>> StateStore::load_existing() const {
  // Whoever owns the directory or the file can replace what the agent reads and trusts.
  if (path_.has_parent_path()) {
    const std::filesystem::path dir = path_.parent_path();
    if (const auto stamp = sys::file_stamp(dir.c_str())) {
      LK_TRY(owned_by_agent(dir, *stamp).context("agent state directory is owned by another user"));
    }
  }
  // The entry itself: a link under the name is not followed, and counts as a file that
  // cannot be read rather than as a missing one.
  if (!sys::entry_stamp(path_.c_str())) return std::optional<AgentState>();
  sys::StampedFile file =
      LK_TRY(sys::read_regular_file_stamped(path_).context("failed to read agent identity"));
  LK_TRY(owned_by_agent(path_, file.stamp).context("agent identity is owned by another user"));
  AgentState state =
      LK_TRY(base::read_json<AgentState>(file.bytes).context("failed to parse agent identity"));
  // Remembered only when nothing changed the file while it was read.
  if (!file.changed_while_read) {
    on_disk_ = OnDisk{std::move(file.bytes), file.stamp, std::nullopt};
  }
  return std::optional<AgentState>(std::move(state));
}

base::Result<void> StateStore::save(const AgentState& state) const {
  if (!path_.has_parent_path()) {
    return base::fail("identity path has no parent");
  }
  const std::filesystem::path dir = path_.parent_path();
  LK_TRY(sys::create_directory_tree(dir).context("failed to create agent state directory"));
  LK_TRY(sys::set_permissions(dir, 0700));

  // The stamp holds the file's mode, owner and change time too: a loosened, re-owned or
  // touched file is written afresh.
  const auto file_unchanged = [this] { return sys::entry_stamp(path_.c_str()) == on_disk_->stamp; };
  // A record equal field by field to the one last saved needs no new file; comparing records
  // spares encoding the whole file (receipts, mostly) at every save of every cycle.
  if (on_disk_ && on_disk_->state == state && file_unchanged()) return {};
  std::string text = identity_file_text(state);
  if (on_disk_ && on_disk_->text == text && file_unchanged()) {
    remember(std::move(text), on_disk_->stamp, state);
    return {};
  }
  on_disk_.reset();
  const std::filesystem::path temp = temporary_path(path_);
  // Flushed before the rename (and the directory after it) so that a power cut leaves the
  // old or the new identity, never an empty file that would keep the agent from starting.
  LK_TRY(sys::write_file(temp, text, 0600).context("failed to write temporary agent identity"));
  LK_TRY(sys::rename_file(temp, path_).context("failed to atomically store agent identity"));
  LK_TRY(sys::sync_directory(dir).context("failed to atomically store agent identity"));
  // The temporary had its 0600 from the descriptor before the rename; nothing is set by path
  // afterwards, where a link swapped in under the name would be followed.
  if (const auto stamp = sys::entry_stamp(path_.c_str())) remember(std::move(text), *stamp, state);
  return {};
}

void StateStore::remember(std::string text, const sys::FileStamp& stamp,
                          const AgentState& state) const {
  // A record equal to itself is matched by the record alone, and its text (the size of the
  // file) need not be kept. One that is not (a figure that is not a number, written as null)
  // is matched by its text.
  if (equal_to_itself(state)) text = std::string();
  on_disk_ = OnDisk{std::move(text), stamp, state};
}

}  // namespace larkspire::identity
