#include "sys/signal_defaults.h"

#include <signal.h>

#include <initializer_list>

namespace larkspire::sys {

void restore_signal_defaults() {
  struct ::sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigset_t unblocked;
  sigemptyset(&unblocked);
  for (const int signal : {SIGCHLD, SIGINT}) {
    // Neither call can fail for these signals and valid arguments.
    ::sigaction(signal, &action, nullptr);
    sigaddset(&unblocked, signal);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
}

}  // namespace larkspire::sys
