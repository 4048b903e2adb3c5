#include "agent/entry.h"

#include "agent/main_task.h"
#include "sys/signal_defaults.h"
#include "sys/write_all.h"

namespace larkspire::agent {

int run_process() {
  // First of all, while the process has one thread.
  sys::restore_signal_defaults();
  auto outcome = run_main_task();
  if (!outcome) {
    // Fatal errors reach the operator only here, never as a log event.
    sys::write_all(2, outcome.error().report());
    return 1;
  }
  return 0;
}

}  // namespace larkspire::agent
