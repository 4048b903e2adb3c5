#include "agent/main_task.h"

#include <algorithm>
#include <limits>

#include "agent/configuration_refresh.h"
#include "agent/cycle.h"
#include "agent/diagnostics.h"
#include "agent/flush.h"
#include "agent/registration.h"
#include "agent/update_check.h"
#include "api/api_client.h"
#include "buffer/local_buffer.h"
#include "collectors/collector_registry.h"
#include "config/agent_config.h"
#include "identity/state_store.h"
#include "log/log.h"
#include "sys/clock.h"
#include "sys/interrupt_wait.h"
#include "sys/os_random.h"

namespace larkspire::agent {
namespace {

// Everything the main task owns for its whole life.
struct Agent {
  const config::AgentConfig& config;
  const identity::StateStore& store;
  identity::AgentState& state;
  api::ApiClient& api;
  collectors::CollectorRegistry& registry;
  const buffer::LocalBuffer& buffer;
};

enum class CycleEnd : std::uint8_t { kContinue, kStop };

std::chrono::seconds clamp_seconds(config::Seconds value) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  return std::chrono::seconds{static_cast<std::int64_t>(std::min(value.count(), kMax))};
}

// One cycle: refresh when due, deliver what is buffered, collect, then buffer and deliver
// the new batch or send a heartbeat. Returns whether every counted backend call succeeded.
base::Result<bool> run_cycle(Agent& agent, std::uint64_t cycle) {
  if (is_due(cycle, agent.config.configuration_refresh_cycles)) {
    refresh_configuration(agent.api, agent.store, agent.state);
  }
  if (is_due(cycle, agent.config.update_check_cycles)) {
    check_for_update(agent.api, agent.config);
  }
  if (!agent.state.agent_token) {
    return base::fail("agent token disappeared from state");
  }
  const std::string token = *agent.state.agent_token;
  bool backend_ok = true;

  if (!flush_buffer(agent.api, agent.buffer, token)) {
    backend_ok = false;
  }

  const collectors::ModuleSet enabled(agent.state.enabled_modules.begin(),
                                      agent.state.enabled_modules.end());
  model::CollectorOutput output = agent.registry.collect(enabled);
  if (output.empty()) {
    if (!send_heartbeat(agent.api, token)) {
      backend_ok = false;
    }
    return backend_ok;
  }

  model::TelemetryBatch batch{
      .idempotency_key = sys::new_uuid_v4(),
      .sequence_number = agent.state.next_sequence,
      .collected_at = sys::now_utc(),
      .metrics = std::move(output.metrics),
      .snapshots = std::move(output.snapshots),
  };
  if (agent.state.next_sequence < std::numeric_limits<std::uint64_t>::max()) {
    ++agent.state.next_sequence;
  }
  // The sequence number is stored before the batch exists on disk, so a number is never
  // handed out twice.
  LK_TRY(agent.store.save(agent.state));
  LK_TRY(agent.buffer.enqueue(batch));
  if (!flush_buffer(agent.api, agent.buffer, token)) {
    backend_ok = false;
  }
  return backend_ok;
}

base::Result<void> run_cycles(Agent& agent) {
  std::uint64_t cycle = 0;
  std::uint32_t consecutive_failures = 0;
  for (;;) {
    const bool backend_ok = LK_TRY(run_cycle(agent, cycle));
    const config::Seconds pause =
        retry_delay(backend_ok, consecutive_failures, agent.config.collection_interval);
    ++cycle;  // wraps at 2^64 by unsigned arithmetic
    const sys::WaitOutcome outcome = LK_TRY(sys::wait_for_interrupt(pause));
    if (outcome == sys::WaitOutcome::kInterrupted) {
      log::info(log::kAgent, "agent_shutdown_requested");
      return {};
    }
  }
}

}  // namespace

base::Result<void> run_main_task() {
  log::initialize_logging();
  const config::AgentConfig config = LK_TRY(config::AgentConfig::from_env());
  const identity::StateStore store(config.state_dir);
  identity::AgentState state = LK_TRY(store.load_or_create());
  api::ApiClient api = LK_TRY(api::ApiClient::create(
      config.backend_url, clamp_seconds(config.request_timeout), config.use_system_proxy));
  collectors::CollectorRegistry registry = collectors::CollectorRegistry::linux();
  if (config.diagnostics) {
    run_diagnostics(registry);
    return {};
  }
  LK_TRY(ensure_registered(api, store, state, config));
  const buffer::LocalBuffer buffer =
      LK_TRY(buffer::LocalBuffer::create(config.state_dir, config.buffer_max_files));
  Agent agent{config, store, state, api, registry, buffer};
  return run_cycles(agent);
}

}  // namespace larkspire::agent
