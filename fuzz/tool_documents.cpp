// Tool output (docker JSON lines, smartctl documents) on arbitrary bytes: whatever the parsers
// keep is put into a batch as the collector does, written, read back and written again. The
// two writes must be the same bytes: a document that makes its batch unreadable would stop
// delivery at that batch for good.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collectors/linux/containers.h"
#include "collectors/linux/smart.h"
#include "model/telemetry_json.h"

namespace {

using namespace larkspire;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void check_round_trip(model::SnapshotInput snapshot) {
  model::TelemetryBatch batch;
  batch.idempotency_key = *base::Uuid::parse("0b6c1b9e-1111-4000-8000-000000000001");
  batch.sequence_number = 1;
  batch.snapshots.push_back(std::move(snapshot));
  const std::string written = model::write_json(batch);
  auto read = model::read_telemetry_batch(written);
  require(read.has_value());
  require(model::write_json(*read) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_round_trip(collectors::linux::container_snapshot(bytes));
  // The scan only yields names; its documents never reach a batch, but it must not fail.
  (void)collectors::linux::smart_device_names(bytes);
  if (auto document = collectors::linux::smart_device_document(bytes)) {
    base::FreeForm devices = base::FreeForm::array();
    devices.push_back(std::move(*document));
    check_round_trip({.category = "smart",
                      .data = base::FreeForm::object({{"devices", std::move(devices)}}),
                      .observed_at = {}});
  }
  return 0;
}
