// One full system-collector pass against the floor of reading the same /proc files with
// no parsing at all, on this host and on a generated tree of 5,000 processes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "collectors/module_keys.h"
#include "collectors/system/rooted_path.h"
#include "collectors/system/system_collector.h"
#include "support/proc_tree_builder.h"
#include "sys/dir_list.h"
#include "sys/file_read.h"
#include "sys/link_read.h"

namespace {

using larkspire::collectors::system::SystemCollector;
using larkspire::collectors::system::under_root;

constexpr std::uint32_t kFixtureProcesses = 5000;

// Written once, on first use, and removed at exit.
const std::string& fixture_root() {
  static const larkspire::support::TempDir dir;
  static const std::string root = [] {
    larkspire::support::write_host(dir.path(), kFixtureProcesses);
    return dir.string();
  }();
  return root;
}

std::string root_for(const benchmark::State& state) {
  return state.range(0) == 0 ? std::string("/") : fixture_root();
}

// Lists /proc and, per process, opens and reads stat and reads the exe link.
std::size_t read_only_pass(const std::string& proc_dir, larkspire::sys::ReadBuffer& stat,
                           larkspire::sys::ReadBuffer& link, std::string& path) {
  std::size_t bytes = 0;
  (void)larkspire::sys::for_each_entry(proc_dir.c_str(), [&](std::string_view name) {
    if (name.empty() || name.front() < '0' || name.front() > '9') return;
    path.assign(proc_dir).append(name).append("/stat");
    if (auto text = larkspire::sys::read_file(path.c_str(), stat)) bytes += text->size();
    path.assign(proc_dir).append(name).append("/exe");
    if (auto target = larkspire::sys::read_link(path.c_str(), link)) bytes += target->size();
  });
  return bytes;
}

void BM_ReadOnlyBaseline(benchmark::State& state) {
  const std::string proc_dir = under_root(root_for(state), "/proc/");
  larkspire::sys::ReadBuffer stat(1024);
  larkspire::sys::ReadBuffer link(4096);
  std::string path;
  for (auto _ : state) {
    benchmark::DoNotOptimize(read_only_pass(proc_dir, stat, link, path));
  }
}

void BM_FullSystemPass(benchmark::State& state) {
  SystemCollector collector(root_for(state));
  const auto modules = larkspire::collectors::all_module_keys();
  std::size_t processes = 0;
  for (auto _ : state) {
    auto out = collector.collect(modules);
    processes = out->snapshots.at(0).data["total"].get<std::size_t>();
    benchmark::DoNotOptimize(out);
  }
  state.counters["processes"] = static_cast<double>(processes);
}

// Argument 0: the live host; 1: the generated tree.
BENCHMARK(BM_ReadOnlyBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullSystemPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
