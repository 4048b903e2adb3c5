/*
 * Turns telemetry records into JSON and back. The batch writer emits its own fields and hands each
 * metric and snapshot to the overload for that type, all appending to one shared writer. The
 * read_into overloads mirror the writers: each names its keys and the field each one fills, so a
 * key changed on one side must change on the other.
 */
#include "model/telemetry_json.h"

#include "base/json_read.h"

namespace larkspire::model {

void write_json(base::JsonWriter& w, const MetricInput& metric) {
  w.begin_object();
  w.key("category");
  w.string(metric.category);
  w.key("metric_key");
  w.string(metric.metric_key);
  w.key("value");
  w.f64(metric.value);
  w.key("unit");
  w.string(metric.unit);
  // An empty map can be left out because read_into takes "labels" as defaulted. Labels {b: 2, a:
  // 1} come out as {"a":"1","b":"2"}, since the map iterates in key order.
  if (!metric.labels.empty()) {
    w.key("labels");
    w.begin_object();
    for (const auto& [name, text] : metric.labels) {
      w.key(name);
      w.string(text);
    }
    w.end_object();
  }
  if (metric.observed_at) {
    w.key("observed_at");
    w.timestamp(*metric.observed_at);
  }
  w.end_object();
}

void write_json(base::JsonWriter& w, const SnapshotInput& snapshot) {
  w.begin_object();
  w.key("category");
  w.string(snapshot.category);
  w.key("data");
  w.value(snapshot.data);
  if (snapshot.observed_at) {
    w.key("observed_at");
    w.timestamp(*snapshot.observed_at);
  }
  w.end_object();
}

void write_json(base::JsonWriter& w, const TelemetryBatch& batch) {
  w.begin_object();
  w.key("idempotency_key");
  w.uuid(batch.idempotency_key);
  w.key("sequence_number");
  w.u64(batch.sequence_number);
  w.key("collected_at");
  w.timestamp(batch.collected_at);
  // Both arrays are written even when empty, because read_into requires both keys.
  w.key("metrics");
  w.begin_array();
  for (const MetricInput& metric : batch.metrics) {
    write_json(w, metric);
  }
  w.end_array();
  w.key("snapshots");
  w.begin_array();
  for (const SnapshotInput& snapshot : batch.snapshots) {
    write_json(w, snapshot);
  }
  w.end_array();
  w.end_object();
}

std::string write_json(const TelemetryBatch& batch) {
  std::string out;
  // Only a starting capacity; the string grows past it as needed.
  out.reserve(128);
  base::JsonWriter w(out);
  write_json(w, batch);
  return out;
}

base::Result<TelemetryBatch> read_telemetry_batch(std::string_view bytes) {
  return base::read_json<TelemetryBatch>(bytes);
}

base::Result<void> read_into(const base::JsonValue& value, MetricInput& out) {
  // Labels left in a reused `out` must not survive into the new record.
  out.labels.clear();
  return base::ObjectReader("struct MetricInput")
      .required("category", out.category)
      .required("metric_key", out.metric_key)
      .required("value", out.value)
      .required("unit", out.unit)
      .defaulted("labels", out.labels)
      .optional("observed_at", out.observed_at)
      .read(value);
}

base::Result<void> read_into(const base::JsonValue& value, SnapshotInput& out) {
  return base::ObjectReader("struct SnapshotInput")
      .required("category", out.category)
      .required("data", out.data)
      .optional("observed_at", out.observed_at)
      .read(value);
}

base::Result<void> read_into(const base::JsonValue& value, TelemetryBatch& out) {
  return base::ObjectReader("struct TelemetryBatch")
      .required("idempotency_key", out.idempotency_key)
      .required("sequence_number", out.sequence_number)
      .required("collected_at", out.collected_at)
      .required("metrics", out.metrics)
      .required("snapshots", out.snapshots)
      .read(value);
}

}  // namespace larkspire::model
