#include "agent/flush.h"

#include "log/log.h"
#include "sys/interrupt_wait.h"
#include "sys/keep_alive.h"

namespace larkspire::agent {

base::Result<void> flush_buffer(api::ApiClient& api, const buffer::LocalBuffer& buffer,
                                const std::string& token) {
  const std::vector<std::filesystem::path> pending = LK_TRY(buffer.pending());
  for (const std::filesystem::path& path : pending) {
    // A stop waits for the file in flight only: a backlog may take long, and what is left
    // stays buffered for the next start.
    if (sys::interrupt_pending()) return {};
    // A long backlog is no hang: each file is progress the watchdog may see.
    sys::keep_alive();
    const model::TelemetryBatch batch = LK_TRY(buffer.read(path));
    auto accepted = api.ingest(token, batch);
    if (accepted) {
      LK_TRY(buffer.acknowledge(path));
      log::info(log::kAgent, "telemetry_batch_accepted",
                {{"batch_id", accepted->batch_id.to_string()},
                 {"duplicate", accepted->duplicate},
                 {"sequence", batch.sequence_number}});
      continue;
    }
    if (accepted.error().kind() != base::ErrorKind::kPermanentIngestion) {
      return base::fail(std::move(accepted.error()));
    }
    // A batch the backend refuses for good must not block the ones behind it.
    const std::filesystem::path moved = LK_TRY(buffer.quarantine(path));
    log::warn(log::kAgent, "telemetry_batch_quarantined",
              {{"error", accepted.error().message()},
               {"path", moved.string()},
               {"sequence", batch.sequence_number}});
  }
  return {};
}

}  // namespace larkspire::agent
