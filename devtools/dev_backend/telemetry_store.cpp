#include "dev_backend/telemetry_store.h"

#include <cmath>

#include "dev_backend/store_time.h"
#include "model/telemetry_json.h"
#include "sys/os_random.h"

namespace larkspire::devtools::dev_backend {

std::optional<double> overall_cpu_percent(const model::TelemetryBatch& batch) {
  for (const model::MetricInput& metric : batch.metrics) {
    if (metric.metric_key == "cpu.utilization_percent" && metric.labels.empty() &&
        std::isfinite(metric.value)) {
      return metric.value;
    }
  }
  return std::nullopt;
}

base::Result<StoredBatch> TelemetryStore::store(const base::Uuid& device_id,
                                                const model::TelemetryBatch& batch,
                                                std::string_view body, base::Timestamp now) {
  Transaction transaction = LK_TRY(Transaction::begin(db_));
  const std::string device = device_id.to_string();
  const std::string key = batch.idempotency_key.to_string();
  Statement existing = LK_TRY(db_.prepare(
      "SELECT batch_id FROM batches WHERE device_id = ? AND idempotency_key = ?"));
  existing.bind(1, device).bind(2, key);
  if (LK_TRY(existing.step())) {
    return StoredBatch{LK_TRY(base::Uuid::parse(existing.text(0))), true};
  }
  const StoredBatch stored{sys::new_uuid_v4(), false};
  // Sequence numbers are unsigned 64-bit; the column keeps their bit pattern.
  const auto sequence = static_cast<std::int64_t>(batch.sequence_number);
  Statement insert = LK_TRY(db_.prepare(
      "INSERT INTO batches (batch_id, device_id, idempotency_key, sequence_number, collected_at, "
      "received_at, metric_count, snapshot_count, cpu_percent, body) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  insert.bind(1, stored.batch_id.to_string())
      .bind(2, device)
      .bind(3, key)
      .bind(4, sequence)
      .bind(5, to_stored(batch.collected_at))
      .bind(6, to_stored(now))
      .bind(7, static_cast<std::int64_t>(batch.metrics.size()))
      .bind(8, static_cast<std::int64_t>(batch.snapshots.size()));
  if (const auto cpu = overall_cpu_percent(batch)) {
    insert.bind(9, *cpu);
  } else {
    insert.bind_null(9);
  }
  LK_TRY(insert.bind(10, body).run());
  Statement sequence_update =
      LK_TRY(db_.prepare("UPDATE devices SET last_sequence = ? WHERE device_id = ?"));
  LK_TRY(sequence_update.bind(1, sequence).bind(2, device).run());
  LK_TRY(transaction.commit());
  return stored;
}

base::Result<std::vector<CpuPoint>> TelemetryStore::cpu_series(const base::Uuid& device_id,
                                                               base::Timestamp from,
                                                               base::Timestamp to) {
  Statement select = LK_TRY(db_.prepare(
      "SELECT collected_at, cpu_percent FROM batches WHERE device_id = ? AND collected_at >= ? "
      "AND collected_at <= ? AND cpu_percent IS NOT NULL ORDER BY collected_at"));
  select.bind(1, device_id.to_string()).bind(2, to_stored(from)).bind(3, to_stored(to));
  std::vector<CpuPoint> points;
  while (LK_TRY(select.step())) {
    points.push_back({from_stored(select.integer(0)), select.real(1)});
  }
  return points;
}

base::Result<std::optional<ReceivedBatch>> TelemetryStore::latest(const base::Uuid& device_id) {
  Statement select = LK_TRY(db_.prepare(
      "SELECT received_at, body FROM batches WHERE device_id = ? "
      "ORDER BY collected_at DESC, received_at DESC LIMIT 1"));
  select.bind(1, device_id.to_string());
  if (!LK_TRY(select.step())) return std::nullopt;
  // Stored only after the same reader accepted it.
  auto batch = LK_TRY(model::read_telemetry_batch(select.text(1)));
  return ReceivedBatch{from_stored(select.integer(0)), std::move(batch)};
}

}  // namespace larkspire::devtools::dev_backend
