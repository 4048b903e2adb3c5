// Encoding one batch the size of a busy host's collection pass (60 labelled metrics and a
// 200-process table) into the compact JSON that is both the buffer file and the upload body;
// and decoding it back, as each delivery reads its buffer file.
#include <benchmark/benchmark.h>

#include <string>

#include "model/telemetry_json.h"
#include "support/sample_batch.h"

namespace larkspire {
namespace {

void BM_EncodeBatch(benchmark::State& state) {
  const model::TelemetryBatch batch = support::realistic_batch(7);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = model::write_json(batch);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["batch_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeBatch)->Unit(benchmark::kMicrosecond);

void BM_DecodeBatch(benchmark::State& state) {
  const std::string text = model::write_json(support::realistic_batch(7));
  for (auto _ : state) {
    auto batch = model::read_telemetry_batch(text);
    if (!batch) {
      state.SkipWithError(batch.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(batch);
  }
}
BENCHMARK(BM_DecodeBatch)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace larkspire

BENCHMARK_MAIN();
