// Telemetry records: numeric samples, structured snapshots, one pass's output and the batch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/free_form.h"
#include "base/timestamp.h"
#include "base/uuid.h"

namespace larkspire::model {

struct MetricInput {
  std::string category;
  std::string metric_key;
  double value = 0.0;
  std::string unit;
  // Ordered by byte order of the names; written in that order.
  std::map<std::string, std::string> labels;
  std::optional<base::Timestamp> observed_at;

  static MetricInput make(std::string category, std::string metric_key, std::string unit,
                          double value);
  // Sets one label; the name is cut to 64 and the value to 128 Unicode scalar values.
  [[nodiscard]] MetricInput with_label(std::string_view name, std::string_view text) &&;

  friend bool operator==(const MetricInput&, const MetricInput&) = default;
};

struct SnapshotInput {
  std::string category;
  base::FreeForm data;
  std::optional<base::Timestamp> observed_at;

  friend bool operator==(const SnapshotInput&, const SnapshotInput&) = default;
};

struct CollectorOutput {
  std::vector<MetricInput> metrics;
  std::vector<SnapshotInput> snapshots;

  // Moves every metric, then every snapshot, of `other` onto the ends of this output.
  void append(CollectorOutput other);
  [[nodiscard]] bool empty() const { return metrics.empty() && snapshots.empty(); }
};

struct TelemetryBatch {
  base::Uuid idempotency_key;
  std::uint64_t sequence_number = 0;
  base::Timestamp collected_at;
  std::vector<MetricInput> metrics;
  std::vector<SnapshotInput> snapshots;

  friend bool operator==(const TelemetryBatch&, const TelemetryBatch&) = default;
};

// Cuts text to its first `max_chars` Unicode scalar values without splitting a character.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

}  // namespace larkspire::model
