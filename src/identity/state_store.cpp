#include "identity/state_store.h"

#include <string>

#include "base/base64url.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "sys/atomic_file.h"
#include "sys/os_random.h"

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

}  // namespace

StateStore::StateStore(const std::filesystem::path& state_dir)
    : path_(state_dir / "identity.json") {}

base::Result<AgentState> StateStore::load_or_create() const {
  if (!sys::path_exists(path_)) {
    AgentState state = fresh_agent_state();
    LK_TRY(save(state));
    return state;
  }
  const auto before = sys::file_stamp(path_.c_str());
  std::string bytes = LK_TRY(sys::read_file(path_).context("failed to read agent identity"));
  auto state = base::read_json<AgentState>(bytes).context("failed to parse agent identity");
  // Remembered only when nothing replaced the file while it was read.
  const auto after = sys::file_stamp(path_.c_str());
  if (state && before && before == after) on_disk_ = OnDisk{std::move(bytes), *after};
  return state;
}

base::Result<void> StateStore::save(const AgentState& state) const {
  if (!path_.has_parent_path()) {
    return base::fail("identity path has no parent");
  }
  const std::filesystem::path dir = path_.parent_path();
  LK_TRY(sys::create_directory_tree(dir).context("failed to create agent state directory"));
  LK_TRY(sys::set_permissions(dir, 0700));

  std::string text = identity_file_text(state);
  if (on_disk_ && on_disk_->text == text && sys::file_stamp(path_.c_str()) == on_disk_->stamp) {
    return {};
  }
  on_disk_.reset();
  const std::filesystem::path temp = temporary_path(path_);
  // Flushed before the rename (and the directory after it) so that a power cut leaves the
  // old or the new identity, never an empty file that would keep the agent from starting.
  LK_TRY(sys::write_file(temp, text, 0600).context("failed to write temporary agent identity"));
  LK_TRY(sys::rename_file(temp, path_).context("failed to atomically store agent identity"));
  LK_TRY(sys::sync_directory(dir).context("failed to atomically store agent identity"));
  LK_TRY(sys::set_permissions(path_, 0600));
  if (const auto stamp = sys::file_stamp(path_.c_str())) on_disk_ = OnDisk{std::move(text), *stamp};
  return {};
}

}  // namespace larkspire::identity
