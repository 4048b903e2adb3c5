#include "agent/entry.h"

#include <string>

#include "agent/command_line.h"
#include "agent/configuration_check.h"
#include "agent/main_task.h"
#include "log/journal_prefix.h"
#include "sys/journal_stream.h"
#include "sys/signal_defaults.h"
#include "sys/write_all.h"

namespace larkspire::agent {

void print_fatal_error(const base::Error& error) {
  // In the journal every line of the text, the blank one included, is an error.
  std::string report = error.report();
  if (sys::is_journal_stream(2)) {
    report = log::prefix_lines(report, log::journal_prefix(log::Level::kError));
  }
  sys::write_all(2, report);
}

int run_process(std::span<const std::string_view> arguments) {
  const RunMode mode = parse_command_line(arguments);
  switch (mode) {
    case RunMode::kVersion:
      return sys::write_all(1, version_text()) ? 0 : 1;
    case RunMode::kHelp:
      return sys::write_all(1, help_text()) ? 0 : 1;
    case RunMode::kUsage:
      sys::write_all(2, usage_line());
      return 2;
    case RunMode::kCheck:
    case RunMode::kAgent:
    case RunMode::kService:
      break;
  }
  // First of all, while the process has one thread.
  sys::restore_signal_defaults();
  if (mode == RunMode::kCheck) return run_configuration_check();
  FatalCause cause = FatalCause::kMayPass;
  auto outcome = run_main_task(cause);
  if (!outcome) {
    // Fatal errors reach the operator only here, never as a log event.
    print_fatal_error(outcome.error());
    // Only the service's mode tells the service manager to stop restarting.
    return mode == RunMode::kService && cause == FatalCause::kCannotWork ? kExitConfiguration : 1;
  }
  return 0;
}

}  // namespace larkspire::agent
