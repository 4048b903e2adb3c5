// JSON form of the telemetry records: the upload body and the buffer file content alike.
#pragma once

#include <string>
#include <string_view>

#include "base/json_value.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "model/telemetry.h"

namespace larkspire::model {

// "category", "metric_key", "value", "unit", then "labels" unless empty and "observed_at"
// unless absent. A non-finite value is written as null.
void write_json(base::JsonWriter& w, const MetricInput& metric);
// "category", "data", then "observed_at" unless absent.
void write_json(base::JsonWriter& w, const SnapshotInput& snapshot);
void write_json(base::JsonWriter& w, const TelemetryBatch& batch);
// Compact bytes; the same for the request body and the buffer file.
std::string write_json(const TelemetryBatch& batch);

// A batch from its compact or indented bytes. Reading the output of write_json gives back
// an equal batch (a non-finite metric value, written as null, makes the read fail).
base::Result<TelemetryBatch> read_telemetry_batch(std::string_view bytes);

base::Result<void> read_into(const base::JsonValue& value, MetricInput& out);
base::Result<void> read_into(const base::JsonValue& value, SnapshotInput& out);
base::Result<void> read_into(const base::JsonValue& value, TelemetryBatch& out);

}  // namespace larkspire::model
