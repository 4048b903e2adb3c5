/*
 * Reduces one telemetry batch to a handful of figures and turns such figures into short text.
 * figures_of goes through the metrics first and the snapshots second, filling a single
 * LatestFigures. Storage metrics wait in a map until the pass is over, because a file system's
 * size and usage come as separate metrics.
 */
#include "dev_backend/latest_figures.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

namespace larkspire::devtools::dev_backend {
namespace {

std::string label(const model::MetricInput& metric, const std::string& name) {
  const auto it = metric.labels.find(name);
  return it == metric.labels.end() ? std::string() : it->second;
}

// Stays empty when the member is absent, so that a missing figure can be told from a real zero.
std::optional<double> number(const base::FreeForm& item, const char* member) {
  const base::FreeForm* found = item.find(member);
  return found == nullptr ? std::nullopt : found->to_double();
}

}  // namespace

LatestFigures figures_of(const model::TelemetryBatch& batch, std::size_t max_processes) {
  LatestFigures f;
  // Keyed by mount and disk, so total and used meet in one entry whichever comes first; the result
  // is sorted by mount, then disk.
  std::map<std::pair<std::string, std::string>, FileSystemFigure> file_systems;
  for (const model::MetricInput& m : batch.metrics) {
    if (!std::isfinite(m.value)) continue;
    // The first unlabelled reading wins, and labelled ones match no branch. The memory figures
    // below behave the other way: a later metric overwrites an earlier one.
    if (m.metric_key == "cpu.utilization_percent" && m.labels.empty() && !f.cpu_percent) {
      f.cpu_percent = m.value;
    } else if (m.metric_key == "memory.total_bytes") {
      f.memory_total_bytes = m.value;
    } else if (m.metric_key == "memory.used_bytes") {
      f.memory_used_bytes = m.value;
    } else if (m.metric_key == "storage.total_bytes" || m.metric_key == "storage.used_bytes") {
      const std::string mount = label(m, "mount");
      const std::string disk = label(m, "disk");
      FileSystemFigure& fs = file_systems[{mount, disk}];
      fs.mount = mount;
      fs.disk = disk;
      (m.metric_key == "storage.total_bytes" ? fs.total_bytes : fs.used_bytes) = m.value;
    }
  }
  for (auto& [key, fs] : file_systems) f.file_systems.push_back(std::move(fs));

  for (const model::SnapshotInput& s : batch.snapshots) {
    if (s.category != "process" || !s.data.is_object()) continue;
    if (const base::FreeForm* total = s.data.find("total"); total != nullptr) {
      if (const auto count = total->to_u64()) f.process_total = *count;
    }
    const base::FreeForm* items = s.data.find("items");
    if (items == nullptr || !items->is_array()) continue;
    for (const base::FreeForm& item : items->items()) {
      // The limit spans all process snapshots of the batch, since the list is not cleared between
      // them. The break leaves just the inner loop, so a later snapshot can still update
      // process_total.
      if (f.top_processes.size() >= max_processes) break;
      if (!item.is_object()) continue;
      ProcessFigure p;
      if (const base::FreeForm* pid = item.find("pid"); pid != nullptr) {
        if (const auto value = pid->to_u64()) p.pid = *value;
      }
      if (const base::FreeForm* name = item.find("name"); name != nullptr && name->is_string()) {
        p.name = name->text();
      }
      p.cpu_percent = number(item, "cpu_percent");
      p.memory_bytes = number(item, "memory_bytes");
      f.top_processes.push_back(std::move(p));
    }
  }
  return f;
}

std::string format_bytes(double bytes) {
  static constexpr std::array<const char*, 6> kUnits = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  std::size_t unit = 0;
  // 1536 is divided once and gives "1.5 KiB". The second condition stops at PiB, the last unit,
  // however large the value still is.
  while (std::fabs(bytes) >= 1024 && unit + 1 < kUnits.size()) {
    bytes /= 1024;
    ++unit;
  }
  std::array<char, 64> text{};
  (void)std::snprintf(text.data(), text.size(), unit == 0 ? "%.0f %s" : "%.1f %s", bytes,
                      kUnits[unit]);
  return text.data();
}

std::string format_percent(double percent) {
  std::array<char, 64> text{};
  (void)std::snprintf(text.data(), text.size(), "%.1f", percent);
  return text.data();
}

}  // namespace larkspire::devtools::dev_backend
