// The watchdog's keep-alive as seen by the waits that have a deadline of their own (a child
// run, a request, the pause): they wake at least once per slice to call keep_alive(), and
// otherwise end exactly when they would without it. Only the thread that installed the hook
// ever pings, so a helper thread can never vouch for a stuck main thread.
#pragma once

#include <chrono>
#include <functional>

namespace larkspire::sys {

// Installs `ping` for the calling thread while the object lives. `slice` is the longest a
// wait may sleep between two calls; `ping` decides itself whether a call is due.
class KeepAliveHook {
 public:
  KeepAliveHook(std::function<void()> ping, std::chrono::milliseconds slice);
  KeepAliveHook(const KeepAliveHook&) = delete;
  KeepAliveHook& operator=(const KeepAliveHook&) = delete;
  ~KeepAliveHook();
};

// Calls the installed ping when there is one and this is its thread.
void keep_alive();

// `wait` cut to the installed slice on the hook's thread; unchanged otherwise.
std::chrono::milliseconds keep_alive_slice(std::chrono::milliseconds wait);

}  // namespace larkspire::sys
