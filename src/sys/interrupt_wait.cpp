#include "sys/interrupt_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "sys/keep_alive.h"

namespace larkspire::sys {
namespace {

// Self-pipe: the handler only writes one byte, which is async-signal-safe on any thread.
int g_pipe[2] = {-1, -1};

void on_interrupt(int /*signal*/) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

base::Result<void> install_once() {
  if (g_pipe[0] >= 0) {
    return {};
  }
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::fail(base::system_error(errno));
  }
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0) {
    return base::fail(base::system_error(errno));
  }
  return {};
}

bool drain() {
  bool any = false;
  char buffer[16];
  while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
    any = true;
  }
  return any;
}

}  // namespace

bool interrupt_pending() {
  if (g_pipe[0] < 0) return false;
  pollfd fd{g_pipe[0], POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&fd, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

int interrupt_fd() { return g_pipe[0]; }

base::Result<WaitOutcome> wait_for_interrupt(std::chrono::duration<std::uint64_t> pause) {
  LK_TRY(install_once().context("failed to listen for shutdown signal"));
  using Clock = std::chrono::steady_clock;
  // A pause is cut to 100 years, which the clock can add to now without overflow; each poll
  // waits an hour at most, so the deadline is checked again at least hourly.
  constexpr std::uint64_t kMaxSeconds = 100ULL * 365 * 24 * 3600;
  const auto start = Clock::now();
  const auto deadline =
      start + std::chrono::seconds(std::min<std::uint64_t>(pause.count(), kMaxSeconds));
  for (;;) {
    if (drain()) {
      return WaitOutcome::kInterrupted;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      return WaitOutcome::kElapsed;
    }
    keep_alive();
    // Waking early for the keep-alive never moves the deadline.
    const auto left = keep_alive_slice(std::min<std::chrono::milliseconds>(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - now), std::chrono::hours(1)));
    pollfd fd{g_pipe[0], POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      return base::fail(base::system_error(errno).context("failed to listen for shutdown signal"));
    }
  }
}

}  // namespace larkspire::sys
