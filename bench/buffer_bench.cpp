// Enqueue into a telemetry buffer that holds 10,000 pending batches, the default limit: every
// enqueue writes, syncs and renames one file, then lists and sorts the whole directory and
// evicts the oldest batch. The listing through the buffer, and a bare scan and sort of the
// directory, are measured separately.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "buffer/batch_file_name.h"
#include "buffer/local_buffer.h"
#include "log/log.h"
#include "model/telemetry.h"
#include "model/telemetry_json.h"
#include "support/sample_batch.h"
#include "support/temp_dir.h"
#include "sys/dir_list.h"
#include "sys/os_random.h"

namespace larkspire {
namespace {

constexpr std::size_t kFiles = 10'000;

// A buffer already at 10,000 pending files (sequence numbers 0 to 9,999). The files hold
// a small batch each: only their names matter to enqueue.
class FullBuffer {
 public:
  FullBuffer() : buffer_(buffer::LocalBuffer::create(dir_.path(), kFiles).value()) {
    for (std::uint64_t sequence = 0; sequence < kFiles; ++sequence) {
      std::ofstream(buffer_.directory() / buffer::batch_file_name(sequence, sys::new_uuid_v4()))
          << "{}";
    }
  }
  const buffer::LocalBuffer& buffer() const { return buffer_; }

 private:
  support::TempDir dir_;
  buffer::LocalBuffer buffer_;
};

void BM_EnqueueIntoFullBuffer(benchmark::State& state) {
  log::set_sink([](std::string_view) {});
  FullBuffer full;
  std::uint64_t sequence = kFiles;
  // One batch body reused with a fresh key and sequence, so the loop times the buffer only.
  model::TelemetryBatch batch = support::realistic_batch(sequence);
  state.counters["batch_bytes"] = static_cast<double>(model::write_json(batch).size());
  for (auto _ : state) {
    batch.sequence_number = sequence++;
    batch.idempotency_key = sys::new_uuid_v4();
    auto path = full.buffer().enqueue(batch);
    if (!path) {
      state.SkipWithError(path.error().message().c_str());
      break;
    }
  }
  const auto pending = full.buffer().pending().value();
  if (pending.size() != kFiles) state.SkipWithError("buffer did not stay at its limit");
  log::set_sink(nullptr);
}
BENCHMARK(BM_EnqueueIntoFullBuffer)->Unit(benchmark::kMicrosecond);

void BM_EnforceLimitOnFullBuffer(benchmark::State& state) {
  FullBuffer full;
  for (auto _ : state) {
    auto result = full.buffer().enforce_limit();
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
  }
}
BENCHMARK(BM_EnforceLimitOnFullBuffer)->Unit(benchmark::kMicrosecond);

// The floor under every enqueue: list the 10,000 names of the directory and sort them, nothing
// else. Enqueue against this is the buffer's own overhead.
void BM_ScanAndSortFullBuffer(benchmark::State& state) {
  FullBuffer full;
  for (auto _ : state) {
    auto names = sys::list_directory(full.buffer().directory().c_str(),
                                     sys::OnReadError::kKeepWhatWasRead);
    if (!names) {
      state.SkipWithError(names.error().message().c_str());
      break;
    }
    std::sort(names->begin(), names->end());
    benchmark::DoNotOptimize(names);
  }
}
BENCHMARK(BM_ScanAndSortFullBuffer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace larkspire

BENCHMARK_MAIN();
