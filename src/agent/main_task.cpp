#include "agent/main_task.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "agent/configuration_refresh.h"
#include "agent/cycle.h"
#include "agent/diagnostics.h"
#include "agent/failure_streak.h"
#include "agent/flush.h"
#include "agent/registration.h"
#include "agent/remote_actions.h"
#include "agent/service_notifier.h"
#include "agent/update_check.h"
#include "api/api_client.h"
#include "buffer/local_buffer.h"
#include "collectors/collector_registry.h"
#include "config/agent_config.h"
#include "config/redacted_url.h"
#include "config/unknown_settings.h"
#include "identity/sequence_numbers.h"
#include "identity/state_lock.h"
#include "identity/state_store.h"
#include "log/log.h"
#include "sys/child_environment.h"
#include "sys/clock.h"
#include "sys/free_memory.h"
#include "sys/interrupt_wait.h"
#include "sys/keep_alive.h"
#include "sys/os_random.h"

namespace larkspire::agent {
namespace {

// Everything the main task owns for its whole life.
struct Agent {
  const config::AgentConfig& config;
  const identity::StateStore& store;
  identity::AgentState& state;
  identity::SequenceNumbers& sequence;
  api::ApiClient& api;
  collectors::CollectorRegistry& registry;
  const buffer::LocalBuffer& buffer;
  ServiceNotifier& notifier;
  // When the last batch went through, for the status line.
  std::optional<base::Timestamp> last_delivery;
  FailureStreak streak;
};

// The first failed backend call of a cycle; any failure counts for the backoff.
struct CycleHealth {
  FailureStreak& streak;
  std::optional<std::string> failure;

  // `step` names what failed when the error names no backend operation.
  void record(std::string_view step, const base::Error& error) {
    if (failure) return;
    failure = error.message();
    streak.failed(step, error, FailureStreak::Clock::now());
  }
  [[nodiscard]] bool ok() const { return !failure; }
};

// A start-up extension beyond a day would only hide a hang.
constexpr std::chrono::seconds kMaxStartExtension{24 * 3600};

enum class CycleEnd : std::uint8_t { kContinue, kStop };

// The remote-action poll and its follow-up; a failed poll counts against the backend.
CycleEnd poll_remote_actions(Agent& agent, const std::string& token, CycleHealth& health) {
  auto follow_up = process_remote_actions(agent.api, agent.config, agent.store, agent.state, token);
  if (!follow_up) {
    log::warn(log::kAgent, "remote_action_processing_failed",
              {{"error", follow_up.error().message()}});
    health.record("remote-action processing", follow_up.error());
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
// buffered, collect, then buffer and deliver the new batch or send a heartbeat. `health` records
// the first failed backend call; kStop ends the agent at once.
base::Result<CycleEnd> run_cycle(Agent& agent, std::uint64_t cycle, CycleHealth& health) {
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
  if (is_due(cycle, agent.config.remote_action_poll_cycles) &&
      poll_remote_actions(agent, token, health) == CycleEnd::kStop) {
    return CycleEnd::kStop;
  }

  if (auto flushed = flush_buffer(agent.api, agent.buffer, token); !flushed) {
    health.record("telemetry delivery", flushed.error());
  }

  const collectors::ModuleSet enabled(agent.state.enabled_modules.begin(),
                                      agent.state.enabled_modules.end());
  model::CollectorOutput output = agent.registry.collect(enabled);
  if (output.empty()) {
    if (auto sent = send_heartbeat(agent.api, token); !sent) {
      health.record("agent heartbeat", sent.error());
    }
    return CycleEnd::kContinue;
  }

  model::TelemetryBatch batch{
      .idempotency_key = sys::new_uuid_v4(),
      .sequence_number = LK_TRY(agent.sequence.take()),
      .collected_at = sys::now_utc(),
      .metrics = std::move(output.metrics),
      .snapshots = std::move(output.snapshots),
  };
  LK_TRY(agent.buffer.enqueue(batch));
  if (auto flushed = flush_buffer(agent.api, agent.buffer, token); !flushed) {
    health.record("telemetry delivery", flushed.error());
  } else {
    agent.last_delivery = sys::now_utc();
  }
  return CycleEnd::kContinue;
}

// What `systemctl status` shows between cycles: how the cycle went, what waits for delivery.
std::string cycle_status(const Agent& agent, std::uint64_t cycle, const CycleHealth& health,
                         config::Seconds pause) {
  std::string text = "cycle " + std::to_string(cycle) + " ";
  text += health.ok() ? "completed" : "failed: " + *health.failure;
  const auto pending = agent.buffer.pending();
  text += pending ? "; " + std::to_string(pending->size()) + " batches pending" : "";
  // Only this process's deliveries are known: batches of an earlier run are not counted.
  text += agent.last_delivery ? "; last delivery " + base::format_rfc3339(*agent.last_delivery)
                              : "; no delivery since start";
  text += "; next cycle in " + std::to_string(pause.count()) + " s";
  return text;
}

base::Result<void> run_cycles(Agent& agent) {
  std::uint64_t cycle = 0;
  std::uint32_t consecutive_failures = 0;
  for (;;) {
    CycleHealth health{agent.streak, std::nullopt};
    if (LK_TRY(run_cycle(agent, cycle, health)) == CycleEnd::kStop) {
      agent.notifier.status("restarting on request of a remote action");
      return agent.sequence.settle();
    }
    agent.streak.cycle_ended(health.ok(), FailureStreak::Clock::now());
    const config::Seconds pause =
        retry_delay(health.ok(), consecutive_failures, agent.config.collection_interval);
    agent.notifier.status(cycle_status(agent, cycle, health, pause));
    ++cycle;  // wraps at 2^64 by unsigned arithmetic
    sys::release_free_memory();
    const sys::WaitOutcome outcome = LK_TRY(sys::wait_for_interrupt(pause));
    if (outcome == sys::WaitOutcome::kInterrupted) {
      agent.notifier.stopping();
      log::info(log::kAgent, "agent_shutdown_requested");
      return agent.sequence.settle();
    }
  }
}

// A registration that fails again however often it is tried: no code to register with, or
// a request the backend refused (a used or unknown code, a wrong path). A request timeout
// (408) and "too many requests" (429) pass with time.
bool registration_cannot_pass(const base::Error& error, const identity::AgentState& state,
                              const config::AgentConfig& config) {
  if (!state.agent_token && !config.registration_code) return true;
  const int status = error.http_status();
  return status >= 400 && status <= 499 && status != 408 && status != 429;
}

void log_agent_started(const config::AgentConfig& config) {
  log::info(log::kAgent, "agent_started",
            {{"version", kAgentVersion},
             {"backend_url", config::redacted_url(config.backend_url)},
             {"state_dir", config.state_dir.string()},
             {"collection_interval_seconds", config.collection_interval.count()}});
}

base::Result<void> start_and_run(ServiceNotifier& notifier, FatalCause& cause) {
  auto read = config::AgentConfig::from_env();
  if (!read) {
    config::warn_unknown_settings();
    cause = FatalCause::kCannotWork;
    return base::fail(std::move(read.error()));
  }
  const config::AgentConfig config = std::move(*read);
  // A diagnostics run prints its summary alone.
  if (!config.diagnostics) config::warn_unknown_settings();
  // A diagnostics run is not the service: it tells the service manager nothing.
  if (config.diagnostics) notifier.silence();
  const identity::StateStore store(config.state_dir);
  // Held until the agent ends; the lock goes with the process, never with a child.
  const identity::StateLock lock = LK_TRY(identity::lock_state_directory(config.state_dir));
  // Beside a running agent a diagnostics run reads and writes no state: it needs none.
  if (!lock.held() && !config.diagnostics) {
    return base::fail(identity::another_agent_running(config.state_dir, lock.holder));
  }
  if (!config.diagnostics) log_agent_started(config);
  identity::AgentState state =
      lock.held() ? LK_TRY(store.load_or_create()) : identity::AgentState{};
  api::ApiClient api = LK_TRY(api::ApiClient::create(
      config.backend_url, config::clamp_seconds(config.request_timeout), config.use_system_proxy));
  collectors::linux::ToolRunner tools;
  // A diagnostics run holds every tool to the usual limit, the update listings included.
  if (config.diagnostics) tools.background_timeout = tools.timeout;
  collectors::CollectorRegistry registry =
      collectors::CollectorRegistry::linux(tools, /*report_own_view=*/!config.diagnostics);
  if (config.diagnostics) {
    run_diagnostics(registry);
    return {};
  }
  // Only a request under way is "registering"; a registered agent's restart is not.
  const bool registers = !state.agent_token && config.registration_code;
  notifier.status(registers ? "registering with the backend" : "starting");
  // Registration is one request; the unit's start limit covers the default time limit only.
  constexpr std::chrono::seconds kStartMargin{30};
  notifier.extend_start(
      std::min(config::clamp_seconds(config.request_timeout), kMaxStartExtension) + kStartMargin);
  if (auto registered = ensure_registered(api, store, state, config); !registered) {
    if (registration_cannot_pass(registered.error(), state, config)) {
      cause = FatalCause::kCannotWork;
    }
    return registered;
  }
  if (registers) notifier.status("starting");
  const buffer::LocalBuffer buffer =
      LK_TRY(buffer::LocalBuffer::create(config.state_dir, config.buffer_max_files));
  notifier.ready();
  identity::SequenceNumbers sequence(store, state);
  Agent agent{config, store, state, sequence, api, registry, buffer, notifier, std::nullopt, {}};
  return run_cycles(agent);
}

}  // namespace

base::Result<void> run_main_task(FatalCause& cause) {
  // Before any thread exists: children get this copy, and the environment is never changed.
  sys::fix_child_environment();
  log::initialize_logging();
  ServiceNotifier notifier = ServiceNotifier::from_environment();
  std::optional<sys::KeepAliveHook> keep_alive;
  if (notifier.active()) {
    // Waits wake every quarter watchdog interval (15 s at most) and the notifier sends at most
    // that often, so a keep-alive goes out at least once per half interval while the agent
    // moves, and a stop that waits for the cycle is extended well within each extension.
    keep_alive.emplace([&notifier] { notifier.keep_alive(); }, notifier.keep_alive_slice());
  }
  cause = FatalCause::kMayPass;
  auto outcome = start_and_run(notifier, cause);
  if (!outcome) notifier.status("stopped by a fatal error: " + outcome.error().message());
  return outcome;
}

}  // namespace larkspire::agent
