#include "agent/main_task.h"

#include <algorithm>
#include <limits>

#include "agent/configuration_refresh.h"
#include "agent/cycle.h"
#include "agent/diagnostics.h"
#include "agent/flush.h"
#include "agent/registration.h"
#include "agent/remote_actions.h"
#include "agent/update_check.h"
#include "api/api_client.h"
#include "buffer/local_buffer.h"
#include "collectors/collector_registry.h"
#include "config/agent_config.h"
#include "identity/state_store.h"
#include "log/log.h"
#include "sys/child_environment.h"
#include "sys/clock.h"
#include "sys/free_memory.h"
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

// The remote-action poll and its follow-up; a failed poll counts against the backend.
CycleEnd poll_remote_actions(Agent& agent, const std::string& token, bool& backend_ok) {
  auto follow_up = process_remote_actions(agent.api, agent.config, agent.store, agent.state, token);
  if (!follow_up) {
    log::warn(log::kAgent, "remote_action_processing_failed",
              {{"error", follow_up.error().message()}});
    backend_ok = false;
    return CycleEnd::kContinue;
  }
  switch (*follow_up) {
    case actions::ActionFollowUp::kNone:
      break;
    case actions::ActionFollowUp::kRefreshConfiguration:
      refresh_configuration(agent.api, agent.store, agent.state);
      break;
    case actions::ActionFollowUp::kRestartAgent:
      log::info(log::kAgent, "agent_restart_action_completed");
      return CycleEnd::kStop;
  }
  return CycleEnd::kContinue;
}

// One cycle: refresh, check for an update and poll remote actions when due, deliver what is
// buffered, collect, then buffer and deliver the new batch or send a heartbeat. Sets `backend_ok`
// to whether every counted backend call succeeded; kStop ends the agent at once.
base::Result<CycleEnd> run_cycle(Agent& agent, std::uint64_t cycle, bool& backend_ok) {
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
  backend_ok = true;
  if (is_due(cycle, agent.config.remote_action_poll_cycles) &&
      poll_remote_actions(agent, token, backend_ok) == CycleEnd::kStop) {
    return CycleEnd::kStop;
  }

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
    return CycleEnd::kContinue;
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
  return CycleEnd::kContinue;
}

base::Result<void> run_cycles(Agent& agent) {
  std::uint64_t cycle = 0;
  std::uint32_t consecutive_failures = 0;
  for (;;) {
    bool backend_ok = true;
    if (LK_TRY(run_cycle(agent, cycle, backend_ok)) == CycleEnd::kStop) {
      return {};
    }
    const config::Seconds pause =
        retry_delay(backend_ok, consecutive_failures, agent.config.collection_interval);
    ++cycle;  // wraps at 2^64 by unsigned arithmetic
    sys::release_free_memory();
    const sys::WaitOutcome outcome = LK_TRY(sys::wait_for_interrupt(pause));
    if (outcome == sys::WaitOutcome::kInterrupted) {
      log::info(log::kAgent, "agent_shutdown_requested");
      return {};
    }
  }
}

}  // namespace

base::Result<void> run_main_task() {
  // Before any thread exists: children get this copy, and the environment is never changed.
  sys::fix_child_environment();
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
