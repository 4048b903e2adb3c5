// Runs one system utility for a remote action: fixed path, exactly three arguments, no shell,
// a time limit, and bounded text kept from its output.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "base/result.h"

namespace larkspire::actions {

inline constexpr std::chrono::milliseconds kActionTimeout{15'000};
// Characters (Unicode scalar values) kept of each output stream.
inline constexpr std::size_t kMaxOutputChars = 4096;

struct CommandOutput {
  std::string stdout_text;  // first kMaxOutputChars characters of standard output
  std::string stderr_text;  // the same for standard error
  bool success = false;     // exited normally with code 0
};

// Errors: "failed to start <program>" (over the OS error), "system action exceeded the
// execution timeout" (the child and its process group were killed, the child reaped),
// "failed to stop timed-out action" (the child itself could not be signalled), "failed to
// reap timed-out action", the bare OS error of a failed wait, and "stream did not contain
// valid UTF-8" when either stream is not UTF-8.
base::Result<CommandOutput> run_command(const std::string& program,
                                        const std::array<std::string, 3>& args,
                                        std::chrono::milliseconds timeout = kActionTimeout);

}  // namespace larkspire::actions
