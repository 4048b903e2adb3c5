// Delivery of 100 buffered batches to a backend on loopback: per batch one file read and
// decode, one POST on the reused connection, one reply decode and one file deletion.
#include <benchmark/benchmark.h>

#include "agent/flush.h"
#include "api/api_client.h"
#include "buffer/local_buffer.h"
#include "log/log.h"
#include "support/backend_replies.h"
#include "support/sample_batch.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace larkspire {
namespace {

constexpr int kBatches = 100;

void BM_FlushHundredBatches(benchmark::State& state) {
  log::set_sink([](std::string_view) {});
  support::TestBackend backend;
  backend.set_default(
      "POST", "/api/v1/agent/telemetry",
      support::ScriptedResponse(202, support::telemetry_accepted(support::numbered_batch_id(1))));
  support::TempDir dir;
  auto buffer = buffer::LocalBuffer::create(dir.path(), 10'000).value();
  auto api = api::ApiClient::create(base::parse_url(backend.base_url()).value(),
                                    std::chrono::seconds(15), false)
                 .value();
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kBatches; ++i) {
      (void)buffer.enqueue(support::realistic_batch(sequence++));
    }
    state.ResumeTiming();
    auto flushed = agent::flush_buffer(api, buffer, "token");
    if (!flushed) state.SkipWithError(flushed.error().message().c_str());
  }
  state.counters["batches_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatches),
                         benchmark::Counter::kIsRate);
  log::set_sink(nullptr);
}
BENCHMARK(BM_FlushHundredBatches)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace larkspire

BENCHMARK_MAIN();
