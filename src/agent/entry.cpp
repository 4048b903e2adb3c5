#include "agent/entry.h"

#include <string>

#include "agent/main_task.h"
#include "log/journal_prefix.h"
#include "sys/journal_stream.h"
#include "sys/signal_defaults.h"
#include "sys/write_all.h"

namespace larkspire::agent {

int run_process() {
  // First of all, while the process has one thread.
  sys::restore_signal_defaults();
  auto outcome = run_main_task();
  if (!outcome) {
    // Fatal errors reach the operator only here, never as a log event. In the journal every
    // line of the text, the blank one included, is an error.
    std::string report = outcome.error().report();
    if (sys::is_journal_stream(2)) {
      report = log::prefix_lines(report, log::journal_prefix(log::Level::kError));
    }
    sys::write_all(2, report);
    return 1;
  }
  return 0;
}

}  // namespace larkspire::agent
