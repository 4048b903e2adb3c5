// The on-disk queue of telemetry batches: one compact JSON file per batch in
// <state>/buffer, named so that a sorted listing is sequence order, capped at max_files by
// evicting the oldest; permanently rejected batches are moved to <state>/buffer/rejected and
// kept for an operator. The directory contents are the whole state: no file stays open and
// nothing is cached between calls. One process, one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/telemetry.h"

namespace larkspire::buffer {

class LocalBuffer final {
 public:
  // Creates both directories (missing parents too) and sets them to 0700.
  static base::Result<LocalBuffer> create(const std::filesystem::path& state_dir,
                                          std::uint64_t max_files);

  // Writes the batch durably under its final name (replacing a file of that name), then
  // enforces the limit; returns the final path even when the limit evicted that file.
  [[nodiscard]] base::Result<std::filesystem::path> enqueue(
      const model::TelemetryBatch& batch) const;

  // Pending batch files, lowest sequence number first.
  [[nodiscard]] base::Result<std::vector<std::filesystem::path>> pending() const;

  [[nodiscard]] base::Result<model::TelemetryBatch> read(const std::filesystem::path& path) const;

  // Deletes a delivered batch file.
  [[nodiscard]] base::Result<void> acknowledge(const std::filesystem::path& path) const;

  // Moves a rejected batch file into the quarantine directory under its own name, never over
  // an existing entry there; returns the new path.
  [[nodiscard]] base::Result<std::filesystem::path> quarantine(
      const std::filesystem::path& path) const;

  // Deletes the lowest-numbered pending files above max_files, logging each one first.
  [[nodiscard]] base::Result<void> enforce_limit() const;

  [[nodiscard]] const std::filesystem::path& directory() const { return directory_; }
  [[nodiscard]] const std::filesystem::path& quarantine_directory() const {
    return quarantine_directory_;
  }
  [[nodiscard]] std::uint64_t max_files() const { return max_files_; }

 private:
  LocalBuffer(std::filesystem::path directory, std::filesystem::path quarantine_directory,
              std::uint64_t max_files);

  // Names of the pending files in ascending byte order; names, not paths, keep a listing of
  // thousands of files to one scan and one sort of short strings.
  [[nodiscard]] base::Result<std::vector<std::string>> pending_names() const;

  std::filesystem::path directory_;
  std::filesystem::path quarantine_directory_;
  std::uint64_t max_files_;
};

}  // namespace larkspire::buffer
