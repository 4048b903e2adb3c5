#include "actions/process_terminate.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "actions/parameters.h"
#include "actions/utility_path.h"
#include "sys/process_id.h"

namespace larkspire::actions {
namespace {

// kill(1) converts its operand to a signed pid_t: above this, 4294967295 becomes -1 (every
// process the agent may signal) and other values name process groups.
constexpr std::uint64_t kMaxSafePid = std::numeric_limits<std::int32_t>::max();

std::optional<std::uint64_t> plain_non_negative_integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

base::Result<TerminateRequest> read_terminate_request(const nlohmann::json& parameters,
                                                      std::uint32_t own_pid) {
  const nlohmann::json* pid_value = parameter(parameters, "pid");
  const std::optional<std::uint64_t> pid =
      pid_value == nullptr ? std::nullopt : plain_non_negative_integer(*pid_value);
  if (!pid) {
    return base::fail("pid is missing or invalid");
  }
  if (*pid > kMaxSafePid) {
    return base::fail(base::Error("out of range integral type conversion attempted")
                          .context("pid is outside the safe range"));
  }
  if (*pid == 0 || *pid == 1) {
    return base::fail("pid is outside the safe range");
  }
  if (*pid == own_pid) {
    return base::fail("the agent cannot terminate itself");
  }
  std::string signal = "TERM";
  if (const nlohmann::json* signal_value = parameter(parameters, "signal");
      signal_value != nullptr && signal_value->is_string()) {
    signal = signal_value->get<std::string>();
    if (signal != "TERM" && signal != "KILL") {
      return base::fail("signal is not allowed");
    }
  }
  return TerminateRequest{.pid = static_cast<std::uint32_t>(*pid), .signal = std::move(signal)};
}

base::Result<nlohmann::json> terminate_process(const nlohmann::json& parameters,
                                               const ActionSettings& settings) {
  TerminateRequest request = LK_TRY(read_terminate_request(parameters, sys::own_pid()));
  const std::string kill = LK_TRY(choose_utility(settings.kill_paths));
  const CommandOutput output =
      LK_TRY(run_command(kill, {"-" + request.signal, "--", std::to_string(request.pid)},
                         settings.utility_timeout));
  if (!output.success) {
    return base::fail("kill failed: " + output.stderr_text);
  }
  return nlohmann::json{{"pid", std::uint64_t{request.pid}},
                        {"signal", std::move(request.signal)}};
}

}  // namespace larkspire::actions
