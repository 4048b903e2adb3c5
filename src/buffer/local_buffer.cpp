#include "buffer/local_buffer.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "buffer/batch_file_name.h"
#include "log/log.h"
#include "model/telemetry_json.h"
#include "sys/dir_create.h"
#include "sys/dir_list.h"
#include "sys/durable_write.h"
#include "sys/file_mode.h"
#include "sys/file_remove.h"
#include "sys/file_rename.h"
#include "sys/path_access.h"
#include "sys/regular_file_read.h"

namespace larkspire::buffer {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kDirectoryMode = 0700;
constexpr std::uint32_t kFileMode = 0600;

// The last named component: trailing separators and "." components do not count, and a
// path ending in ".." or made of a root only has none.
std::optional<fs::path> last_name(const fs::path& path) {
  fs::path last;
  for (const fs::path& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (last.empty() || last == "..") return std::nullopt;
  return last;
}

}  // namespace

LocalBuffer::LocalBuffer(fs::path directory, fs::path quarantine_directory, std::uint64_t max_files)
    : directory_(std::move(directory)),
      quarantine_directory_(std::move(quarantine_directory)),
      max_files_(max_files) {}

base::Result<LocalBuffer> LocalBuffer::create(const fs::path& state_dir, std::uint64_t max_files) {
  fs::path directory = state_dir / "buffer";
  fs::path quarantine_directory = directory / "rejected";
  LK_TRY(sys::create_directory_tree(directory).context("failed to create telemetry buffer"));
  LK_TRY(sys::create_directory_tree(quarantine_directory)
             .context("failed to create rejected telemetry quarantine"));
  LK_TRY(sys::set_permissions(directory, kDirectoryMode));
  LK_TRY(sys::set_permissions(quarantine_directory, kDirectoryMode));
  return LocalBuffer(std::move(directory), std::move(quarantine_directory), max_files);
}

base::Result<fs::path> LocalBuffer::enqueue(const model::TelemetryBatch& batch) const {
  const std::string name = batch_file_name(batch.sequence_number, batch.idempotency_key);
  fs::path final_path = directory_ / name;
  const fs::path temporary_path = directory_ / (name + ".tmp");
  const std::string bytes = model::write_json(batch);

  // The temporary file is flushed before the rename and the directory after it, so that a
  // power cut leaves either no file or a complete one under the final name; an empty or
  // partial pending file would stop every later flush at that file.
  LK_TRY(sys::write_file(temporary_path, bytes, kFileMode)
             .context("failed to write telemetry buffer"));
  // The mode was set on the temporary's descriptor; nothing is set by path after the rename,
  // where a link swapped in under the name would be followed.
  LK_TRY(sys::rename_file(temporary_path, final_path)
             .context("failed to commit telemetry buffer file"));
  LK_TRY(sys::sync_directory(directory_));

  LK_TRY(enforce_limit());
  return final_path;
}

base::Result<std::vector<std::string>> LocalBuffer::pending_names() const {
  // A read error part-way leaves the names read so far: the rest wait for a later pass.
  std::vector<std::string> names =
      LK_TRY(sys::list_directory(directory_.c_str(), sys::OnReadError::kKeepWhatWasRead));
  std::erase_if(names, [](const std::string& name) { return !is_pending_file_name(name); });
  // Names within one directory are distinct, so byte order alone is the path order.
  std::sort(names.begin(), names.end());
  return names;
}

base::Result<std::vector<fs::path>> LocalBuffer::pending() const {
  const std::vector<std::string> names = LK_TRY(pending_names());
  std::vector<fs::path> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) paths.push_back(directory_ / name);
  return paths;
}

base::Result<model::TelemetryBatch> LocalBuffer::read(const fs::path& path) const {
  // Anything can be planted under a pending name: only a regular file is read, so a FIFO or a
  // link to a device is a file that cannot be read, not a hang.
  const std::string bytes =
      LK_TRY(sys::read_regular_file(path).context("failed to read telemetry buffer file"));
  return model::read_telemetry_batch(bytes).context("failed to decode telemetry buffer file");
}

base::Result<void> LocalBuffer::acknowledge(const fs::path& path) const {
  return sys::remove_file(path).context("failed to acknowledge telemetry buffer file");
}

base::Result<fs::path> LocalBuffer::quarantine(const fs::path& path) const {
  const std::optional<fs::path> name = last_name(path);
  if (!name) return base::fail("telemetry buffer path has no file name");
  fs::path destination = quarantine_directory_ / *name;
  if (sys::path_exists(destination)) {
    return base::fail("rejected telemetry quarantine already contains " + destination.string());
  }
  LK_TRY(sys::rename_file(path, destination)
             .context("failed to quarantine rejected telemetry buffer file"));
  // A pending file may have been loosened while it waited; the quarantine keeps it for long.
  // Set through a descriptor: a link under the name is not followed.
  LK_TRY(sys::set_entry_permissions(destination, kFileMode));
  return destination;
}

base::Result<void> LocalBuffer::enforce_limit() const {
  const std::vector<std::string> names = LK_TRY(pending_names());
  if (names.size() <= max_files_) return {};
  // Fits: the limit is below the count of names here.
  const auto excess = static_cast<std::size_t>(names.size() - max_files_);
  for (std::size_t i = 0; i < excess; ++i) {
    const fs::path path = directory_ / names[i];
    log::warn(log::kBuffer, "telemetry_buffer_evicted", {{"path", path.string()}});
    LK_TRY(sys::remove_file(path));
  }
  return {};
}

}  // namespace larkspire::buffer
