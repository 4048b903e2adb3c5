// Peak resident memory of a diagnostics run and of 100 collection passes on this host, or
// on a generated tree of N processes when N is given.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "agent/diagnostics.h"
#include "collectors/collector_registry.h"
#include "collectors/module_keys.h"
#include "collectors/system/system_collector.h"
#include "support/proc_tree_builder.h"
#include "sys/peak_rss.h"

// Prints the process's peak resident memory after each stage: start, optional fixture, one
// diagnostics run, then repeated collection passes on the same registry. A peak never falls, so
// each figure includes all earlier stages and only the rise between two lines belongs to the later
// one.
int main(int argc, char** argv) {
  using larkspire::sys::peak_resident_bytes;
  const auto mib = [](std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; };
  std::printf("at start: %.2f MiB\n", mib(peak_resident_bytes()));
  std::fflush(stdout);

  // Declared before the registry so that it is destroyed after it: the generated tree outlives the
  // collector reading it.
  std::optional<larkspire::support::TempDir> fixture;
  std::unique_ptr<larkspire::collectors::CollectorRegistry> registry;
  if (argc > 1) {
    // Text that is not a number parses as 0, which still selects the generated tree, not the live
    // host.
    const auto count = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    fixture.emplace();
    larkspire::support::write_host(fixture->path(), count);
    std::printf("fixture of %u processes written: %.2f MiB\n", count, mib(peak_resident_bytes()));
    std::fflush(stdout);
    // The fixture run registers the system collector alone, so its figures don't compare directly
    // with those of the live host's registry.
    std::vector<std::unique_ptr<larkspire::collectors::Collector>> list;
    list.push_back(
        std::make_unique<larkspire::collectors::system::SystemCollector>(fixture->string()));
    registry = std::make_unique<larkspire::collectors::CollectorRegistry>(std::move(list));
  } else {
    registry = std::make_unique<larkspire::collectors::CollectorRegistry>(
        larkspire::collectors::CollectorRegistry::linux());
  }

  larkspire::agent::run_diagnostics(*registry);
  std::printf("after the diagnostics run (1 pass): %.2f MiB\n", mib(peak_resident_bytes()));
  std::fflush(stdout);
  const auto modules = larkspire::collectors::all_module_keys();
  // Starts at 1 because the diagnostics run counts as the first pass: 1 + 99 = 100.
  for (int i = 1; i < 100; ++i) {
    (void)registry->collect(modules);
  }
  std::printf("after 100 passes: %.2f MiB\n", mib(peak_resident_bytes()));
  std::fflush(stdout);
  return 0;
}
