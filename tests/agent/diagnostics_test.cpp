/*
 * Runs a diagnostics pass over a stub collector and checks the single log event it leaves.
 * run_and_capture builds the registry, points the log at a local list, calls run_diagnostics on a
 * temporary root and returns the captured lines. The stub hands the requested keys back through a
 * pointer, and its fixed output makes the counts in the event predictable. The last test checks on
 * its own the text form that the event uses for its optional os field.
 */
#include "agent/diagnostics.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "collectors/system/host_identity.h"
#include "log/log.h"
#include "support/proc_tree_builder.h"

namespace larkspire::agent {
namespace {

// Returns a known output and remembers the keys it was asked for.
class CountingCollector final : public collectors::Collector {
 public:
  explicit CountingCollector(collectors::ModuleSet* seen) : seen_(seen) {}
  [[nodiscard]] std::string_view name() const override { return "counting"; }
  base::Result<model::CollectorOutput> collect(const collectors::ModuleSet& modules) override {
    *seen_ = modules;
    model::CollectorOutput out;
    // Three metrics against one snapshot: the counts differ, so an event that swapped them would
    // fail the test.
    for (int i = 0; i < 3; ++i) {
      out.metrics.push_back(
          model::MetricInput::make("cpu", "cpu.utilization_percent", "percent", 1.0));
    }
    out.snapshots.push_back(
        {.category = "process", .data = base::FreeForm::object(), .observed_at = {}});
    return out;
  }

 private:
  // Not owned. It points at a local of the test, which has to outlive the run.
  collectors::ModuleSet* seen_;
};

std::vector<std::string> run_and_capture(const std::string& root, collectors::ModuleSet* seen) {
  std::vector<std::unique_ptr<collectors::Collector>> list;
  list.push_back(std::make_unique<CountingCollector>(seen));
  collectors::CollectorRegistry registry(std::move(list));
  std::vector<std::string> lines;
  // The filter is put in a known state first, so that what an earlier test set cannot hide the
  // INFO event.
  log::set_filter(log::Filter::default_filter());
  log::set_sink([&lines](std::string_view line) { lines.emplace_back(line); });
  run_diagnostics(registry, root);
  // The sink refers to the local list. Left in place after the return, the next logged line would
  // be appended to a dead object.
  log::set_sink(nullptr);
  return lines;
}

TEST(DiagnosticsTest, OneEventWithTheCountsOfAPassOverEveryKey) {
  support::TempDir root;
  support::write_file(root.path() / "etc/os-release",
                           "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  collectors::ModuleSet seen;
  const auto lines = run_and_capture(root.string(), &seen);
  EXPECT_EQ(seen, collectors::all_module_keys());

  ASSERT_EQ(lines.size(), 1U);
  const auto line = nlohmann::ordered_json::parse(lines[0]);
  EXPECT_EQ(line["level"], "INFO");
  EXPECT_EQ(line["target"], "larkspire_agent");
  const nlohmann::ordered_json expected = {{"message", "agent_diagnostics_completed"},
                                           {"os", "Some(\"Linux (Debian GNU/Linux 12)\")"},
                                           {"architecture", collectors::system::architecture()},
                                           {"metrics", 3},
                                           {"snapshots", 1}};
  // ordered_json keeps insertion order, so comparing the dumps checks the order of the fields as
  // well as their values.
  EXPECT_EQ(line["fields"].dump(), expected.dump());
}

TEST(DiagnosticsTest, OsIsNoneWithoutAnOsRelease) {
  support::TempDir root;
  collectors::ModuleSet seen;
  const auto lines = run_and_capture(root.string(), &seen);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["fields"]["os"], "None");
}

TEST(DiagnosticsTest, DebugFormOfAnOptionalText) {
  const struct {
    std::optional<std::string> in;
    const char* out;
  } cases[] = {
      {std::nullopt, "None"},
      {"", "Some(\"\")"},
      {"Linux (Debian GNU/Linux 12)", "Some(\"Linux (Debian GNU/Linux 12)\")"},
      {"say \"hi\" \\ it's", "Some(\"say \\\"hi\\\" \\\\ it's\")"},
      {"a\nb\rc\td", "Some(\"a\\nb\\rc\\td\")"},
      {std::string("nul\0!", 5), "Some(\"nul\\0!\")"},
      {"\x01\x1b\x7f", "Some(\"\\u{1}\\u{1b}\\u{7f}\")"},
      {"caf\xC3\xA9 \xC2\x85", "Some(\"caf\xC3\xA9 \\u{85}\")"},
      {"bad \xFF", "Some(\"bad \xEF\xBF\xBD\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug_optional_text(c.in), c.out) << c.out;
  }
}

}  // namespace
}  // namespace larkspire::agent
