// "process.terminate": TERM or KILL to one process through the kill utility.
#pragma once

#include <cstdint>
#include <string>

#include "actions/action_settings.h"
#include "base/free_form.h"
#include "base/result.h"

namespace larkspire::actions {

struct TerminateRequest {
  std::uint32_t pid = 0;
  std::string signal;  // "TERM" or "KILL"
};

// The checks in order: "pid" a plain non-negative integer ("pid is missing or invalid"), one
// that names a single process ("pid is outside the safe range" for 0, 1 and anything a pid_t
// cannot hold), not `own_pid` ("the agent cannot terminate itself"); "signal" TERM unless a
// string, and then exactly "TERM" or "KILL" ("signal is not allowed").
base::Result<TerminateRequest> read_terminate_request(const base::FreeForm& parameters,
                                                      std::uint32_t own_pid);

// Runs `kill -<SIGNAL> -- <pid>`; the result object holds the pid and the signal name.
base::Result<base::FreeForm> terminate_process(const base::FreeForm& parameters,
                                               const ActionSettings& settings);

}  // namespace larkspire::actions
