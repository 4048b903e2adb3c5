// Telemetry batches, stored once per device and idempotency key, with the overall processor
// figure of each batch kept in a column for the chart.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/timestamp.h"
#include "base/uuid.h"
#include "dev_backend/database.h"
#include "model/telemetry.h"

namespace larkspire::devtools::dev_backend {

struct StoredBatch {
  base::Uuid batch_id;
  bool duplicate = false;
};

struct CpuPoint {
  base::Timestamp collected_at;
  double percent = 0;
};

struct ReceivedBatch {
  base::Timestamp received_at;
  model::TelemetryBatch batch;
};

class TelemetryStore {
 public:
  explicit TelemetryStore(Database& db) : db_(db) {}

  // `body` is the request body the batch was read from. A batch whose idempotency key the
  // device has sent before is not stored again: it answers with the first batch's id.
  base::Result<StoredBatch> store(const base::Uuid& device_id, const model::TelemetryBatch& batch,
                                  std::string_view body, base::Timestamp now);

  // "cpu.utilization_percent" of the batches collected in [from, to], oldest first.
  base::Result<std::vector<CpuPoint>> cpu_series(const base::Uuid& device_id,
                                                 base::Timestamp from, base::Timestamp to);

  // The batch with the latest collection time.
  base::Result<std::optional<ReceivedBatch>> latest(const base::Uuid& device_id);

 private:
  Database& db_;
};

// The overall processor usage of a batch: the unlabelled "cpu.utilization_percent".
std::optional<double> overall_cpu_percent(const model::TelemetryBatch& batch);

}  // namespace larkspire::devtools::dev_backend
