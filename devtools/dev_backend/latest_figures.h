// The figures a person looks at first, picked out of a telemetry batch: processor, memory,
// file systems and the busiest processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/telemetry.h"

namespace larkspire::devtools::dev_backend {

struct FileSystemFigure {
  std::string mount;
  std::string disk;
  double total_bytes = 0;
  double used_bytes = 0;
};

struct ProcessFigure {
  std::uint64_t pid = 0;
  std::string name;
  std::optional<double> cpu_percent;
  std::optional<double> memory_bytes;
};

struct LatestFigures {
  std::optional<double> cpu_percent;
  std::optional<double> memory_total_bytes;
  std::optional<double> memory_used_bytes;
  std::vector<FileSystemFigure> file_systems;
  std::vector<ProcessFigure> top_processes;  // in the snapshot's order (busiest first)
  std::optional<std::uint64_t> process_total;
};

// Reads what is there; anything missing or of an unexpected shape is simply left out.
LatestFigures figures_of(const model::TelemetryBatch& batch, std::size_t max_processes);

// "1.5 GiB", "512 B".
std::string format_bytes(double bytes);
// "12.3".
std::string format_percent(double percent);

}  // namespace larkspire::devtools::dev_backend
