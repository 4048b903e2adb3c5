/*
 * Turns untrusted parameters into a checked pid and signal, then lets the kill utility deliver the
 * signal. Reading the request is separate from running it and takes the agent's own pid as an
 * argument, so its rules depend on nothing but its inputs. No utility is looked up or started
 * until the request has passed.
 */
#include "actions/process_terminate.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "actions/utility_path.h"
#include "sys/process_id.h"

namespace larkspire::actions {
namespace {

// kill(1) converts its operand to a signed pid_t: above this, 4294967295 becomes -1 (every
// process the agent may signal) and other values name process groups.
constexpr std::uint64_t kMaxSafePid = std::numeric_limits<std::int32_t>::max();

}  // namespace

base::Result<TerminateRequest> read_terminate_request(const base::FreeForm& parameters,
                                                      std::uint32_t own_pid) {
  const base::FreeForm* pid_value = parameters.find("pid");
  const std::optional<std::uint64_t> pid =
      pid_value == nullptr ? std::nullopt : pid_value->to_u64();
  if (!pid) {
    return base::fail("pid is missing or invalid");
  }
  // Tested on the 64-bit value, before the cast to 32 bits below: 4294967298 would be cut to 2 and
  // name an unrelated process.
  if (*pid > kMaxSafePid) {
    return base::fail(base::Error("out of range integral type conversion attempted")
                          .context("pid is outside the safe range"));
  }
  // For kill, 0 means the caller's whole process group, and 1 is the init process.
  if (*pid == 0 || *pid == 1) {
    return base::fail("pid is outside the safe range");
  }
  if (*pid == own_pid) {
    return base::fail("the agent cannot terminate itself");
  }
  std::string signal = "TERM";
  // A signal that is absent or not a string leaves TERM in place; only a string can be refused.
  if (const base::FreeForm* signal_value = parameters.find("signal");
      signal_value != nullptr && signal_value->is_string()) {
    signal = signal_value->text();
    if (signal != "TERM" && signal != "KILL") {
      return base::fail("signal is not allowed");
    }
  }
  return TerminateRequest{.pid = static_cast<std::uint32_t>(*pid), .signal = std::move(signal)};
}

base::Result<base::FreeForm> terminate_process(const base::FreeForm& parameters,
                                               const ActionSettings& settings) {
  TerminateRequest request = LK_TRY(read_terminate_request(parameters, sys::own_pid()));
  const std::string kill = LK_TRY(choose_utility(settings.kill_paths));
  // For pid 1234 and TERM the arguments are "-TERM", "--" and "1234"; "--" ends the options, so
  // the last one is read as an operand.
  const CommandOutput output =
      LK_TRY(run_command(kill, {"-" + request.signal, "--", std::to_string(request.pid)},
                         settings.utility_timeout));
  if (!output.success) {
    return base::fail("kill failed: " + output.stderr_text);
  }
  return base::FreeForm::object(
      {{"pid", std::uint64_t{request.pid}}, {"signal", std::move(request.signal)}});
}

}  // namespace larkspire::actions
