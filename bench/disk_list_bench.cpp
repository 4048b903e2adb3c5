// The disk list's cost: one reading of this host's mount table with its size queries, and the
// same with 500 extra bind mounts (made in a private mount namespace of this process, so
// nothing outside sees them; root only). The difference divided by 500 is the cost per mount.
// CPU time counts the size-query helper process too. Where PID 1's root can be entered, the agent
// reads PID 1's table and the private mounts are not in it: the run says so.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "collectors/system/disk_list.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"

namespace {

double cpu_seconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

void BM_DiskListReading(benchmark::State& state) {
  const auto extra = static_cast<std::size_t>(state.range(0));
  std::string why_not;
  static std::unique_ptr<larkspire::support::PrivateMounts> mounts;
  static larkspire::support::TempDir dir;
  static std::size_t made = 0;
  if (extra > 0 && mounts == nullptr) {
    mounts = larkspire::support::PrivateMounts::enter(why_not);
    if (mounts == nullptr) {
      state.SkipWithError(why_not.c_str());
      return;
    }
  }
  for (; made < extra; ++made) {
    const auto point = dir.path() / ("bind" + std::to_string(made));
    std::filesystem::create_directories(point);
    mounts->bind(point, point);
  }
  const double cpu_before = cpu_seconds();
  std::size_t disks = 0;
  {
    // Its helper process is reaped when the list goes, so its CPU time counts below; the
    // reading taken on construction (with the helper's start) is counted as one more.
    larkspire::collectors::system::DiskList list;
    for (auto _ : state) {
      list.refresh();
      benchmark::DoNotOptimize(list.disks().data());
    }
    disks = list.disks().size();
  }
  state.counters["disks"] = static_cast<double>(disks);
  state.counters["cpu_ms_per_reading"] =
      (cpu_seconds() - cpu_before) * 1e3 / static_cast<double>(state.iterations() + 1);
}

BENCHMARK(BM_DiskListReading)->Arg(0)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
