// A stop (SIGINT) that arrives while a cycle runs: the agent does not wait for a long update
// count or a whole backlog, keeps every batch and stores the exact next sequence number, and
// tells its service manager that it is still stopping.
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "buffer/local_buffer.h"
#include "e2e/e2e_fixture.h"
#include "support/files.h"
#include "support/notify_listener.h"
#include "support/sample_batch.h"
#include "sys/process_id.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::uint64_t sequence_of(const std::string& batch_json) {
  return nlohmann::json::parse(batch_json)["sequence_number"].get<std::uint64_t>();
}

bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    if (std::filesystem::exists(path) && !read_file(path).empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(StopDuringCycleE2eTest, AStopDuringTheUpdateCountEndsItAtOnceAndKeepsTheLastCount) {
  E2eFixture fx(R"([{"key":"system.uptime","is_enabled":true},)"
                R"({"key":"system.updates","is_enabled":true}])");
  TempDir tools;
  const std::filesystem::path apt_get = tools.path() / "apt-get";
  const std::filesystem::path started = tools.path() / "started";
  support::write_script(apt_get, "printf 'Inst a\\nInst b\\n'");
  support::NotifyListener listener("@larkspire-e2e-stop-" + std::to_string(sys::own_pid()));
  AgentProcess agent(fx.env({{"PATH", tools.path().string()},
                             {"NOTIFY_SOCKET", listener.name()},
                             {"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "3"}}));
  ASSERT_TRUE(wait_for_first_pause(agent.pid(), 30s)) << agent.output_so_far();
  // An upgrade changes the package state: the next cycle counts again, for 45 s this time.
  support::write_script(apt_get, "echo $$ > '" + started.string() + "'\nexec /bin/sleep 45");
  ASSERT_TRUE(wait_for_file(started, 30s)) << agent.output_so_far();
  const pid_t tool = std::stoi(read_file(started));
  const auto stop = Clock::now();
  agent.send_signal(SIGINT);
  const AgentExit exit = agent.wait(60s);
  const auto took = Clock::now() - stop;
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_LT(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                       << " ms";
  EXPECT_EQ(count_events(exit.lines(), "agent_shutdown_requested"), 1U) << exit.out;
  EXPECT_NE(::kill(tool, 0), 0) << "the count's process is still there";

  // Cycle 0's batch was delivered; cycle 1's stays buffered with the count of cycle 0.
  const auto uploads = fx.requests_to(kTelemetry);
  ASSERT_EQ(uploads.size(), 1U);
  EXPECT_EQ(sequence_of(uploads[0].body), 0U);
  const auto pending = fx.pending_files();
  ASSERT_EQ(pending.size(), 1U);
  const auto kept = nlohmann::json::parse(read_file(pending[0]));
  EXPECT_EQ(kept["sequence_number"], 1);
  const auto metrics = kept["metrics"];
  const auto count = std::find_if(metrics.begin(), metrics.end(), [](const auto& m) {
    return m["metric_key"] == "os_update.pending_count";
  });
  ASSERT_NE(count, metrics.end()) << kept.dump();
  EXPECT_EQ((*count)["value"], 2.0);
  const auto identity = nlohmann::json::parse(read_file(fx.state_dir() / "identity.json"));
  EXPECT_EQ(identity["next_sequence"], 2);

  // While the cycle finished, the service manager heard that the agent is stopping.
  std::vector<std::string> after_stop;
  bool in_cycle_1 = false;
  for (const auto& message : listener.messages()) {
    if (message.text.rfind("STATUS=cycle 0 ", 0) == 0) in_cycle_1 = true;
    if (in_cycle_1) after_stop.push_back(message.text);
  }
  const std::vector<std::string> expected = {"STATUS=cycle 0 *", "STOPPING=1",
                                             "EXTEND_TIMEOUT_USEC=30000000", "STATUS=cycle 1 *",
                                             "STOPPING=1"};
  ASSERT_EQ(after_stop.size(), expected.size()) << ::testing::PrintToString(after_stop);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string& want = expected[i];
    if (want.back() == '*') {
      EXPECT_EQ(after_stop[i].rfind(want.substr(0, want.size() - 1), 0), 0U) << after_stop[i];
    } else {
      EXPECT_EQ(after_stop[i], want);
    }
  }
}

// A backlog is delivered one file at a time; a stop waits for the file in flight only, and
// the rest go out with the next start.
TEST(StopDuringCycleE2eTest, AStopDuringAFlushWaitsForTheFileInFlightOnly) {
  E2eFixture fx;
  {
    AgentProcess registering(fx.env());
    stop_in_pause(registering);
    ASSERT_EQ(registering.wait(20s).status, 0);
  }
  std::vector<std::uint64_t> all{0};
  {
    auto buffer = buffer::LocalBuffer::create(fx.state_dir(), 1000);
    ASSERT_TRUE(buffer.has_value());
    for (std::uint64_t sequence : {1000, 1001, 1002}) {
      ASSERT_TRUE(buffer->enqueue(support::realistic_batch(sequence)).has_value());
      all.push_back(sequence);
    }
  }
  // Cycle 0 delivers nothing (both of its flushes meet a 503); cycle 1 meets a slow backend.
  fx.backend().enqueue("POST", kTelemetry, support::ScriptedResponse(503, "busy"));
  fx.backend().enqueue("POST", kTelemetry, support::ScriptedResponse(503, "busy"));
  fx.backend().set_default(
      "POST", kTelemetry,
      support::ScriptedResponse(202, telemetry_accepted(numbered_batch_id(2))).after(1500ms));
  AgentProcess agent(fx.env());
  ASSERT_TRUE(wait_for_first_pause(agent.pid(), 30s)) << agent.output_so_far();
  // One in the first run, two 503s, then the first file of cycle 1 in flight.
  const auto end = Clock::now() + 30s;
  while (fx.requests_to(kTelemetry).size() < 4 && Clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(fx.requests_to(kTelemetry).size(), 4U) << agent.output_so_far();
  agent.send_signal(SIGINT);
  const AgentExit exit = agent.wait(20s);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(fx.requests_to(kTelemetry).size(), 4U) << "only the file in flight";
  EXPECT_EQ(count_events(exit.lines(), "telemetry_batch_accepted"), 1U) << exit.out;
  EXPECT_EQ(count_events(exit.lines(), "agent_shutdown_requested"), 1U) << exit.out;
  // Planted three, cycle 0 and 1 one each, one delivered.
  EXPECT_EQ(fx.pending_files().size(), 4U);

  fx.backend().set_default("POST", kTelemetry,
                           support::ScriptedResponse(202, telemetry_accepted(numbered_batch_id(3))));
  AgentProcess next(fx.env());
  stop_in_pause(next);
  EXPECT_EQ(next.wait(20s).status, 0);
  EXPECT_TRUE(fx.pending_files().empty());
  std::vector<std::uint64_t> delivered;
  for (const auto& upload : fx.requests_to(kTelemetry)) {
    if (upload.body.empty()) continue;
    delivered.push_back(sequence_of(upload.body));
  }
  std::sort(delivered.begin(), delivered.end());
  delivered.erase(std::unique(delivered.begin(), delivered.end()), delivered.end());
  for (std::uint64_t sequence : {1, 2, 3}) all.push_back(sequence);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(delivered, all);
}

}  // namespace
}  // namespace larkspire::test
