// A batch shaped like one collection pass of a busy host, for benchmarks.
#pragma once

#include <cstdint>
#include <string>

#include "model/telemetry.h"
#include "sys/os_random.h"

namespace larkspire::support {

// About what one collection pass of a busy host yields: 60 metrics with labels and a
// process table of 200 entries.
inline model::TelemetryBatch realistic_batch(std::uint64_t sequence) {
  model::TelemetryBatch batch;
  batch.idempotency_key = sys::new_uuid_v4();
  batch.sequence_number = sequence;
  batch.collected_at = base::Timestamp{std::chrono::seconds{1'772'366'400}};
  for (int i = 0; i < 60; ++i) {
    auto metric =
        model::MetricInput::make("system.cpu", "cpu.core_utilization_percent", "percent", 12.5 + i)
            .with_label("core", std::to_string(i))
            .with_label("host", "build-host-01");
    metric.observed_at = batch.collected_at;
    batch.metrics.push_back(std::move(metric));
  }
  base::FreeForm processes = base::FreeForm::array();
  for (int pid = 1; pid <= 200; ++pid) {
    processes.push_back(
        base::FreeForm::object({{"pid", pid},
                                {"name", "worker-" + std::to_string(pid)},
                                {"user", "svc"},
                                {"cpu_percent", 0.25 * pid},
                                {"memory_bytes", 1'048'576 * pid},
                                {"command", "/usr/bin/worker --id " + std::to_string(pid)}}));
  }
  batch.snapshots.push_back(
      {"system.processes", base::FreeForm::object({{"processes", processes}}), std::nullopt});
  return batch;
}

}  // namespace larkspire::support
