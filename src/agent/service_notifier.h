// Telling the service manager how the agent is doing: readiness, a status line an operator
// reads in the service's status, stopping, and the watchdog's keep-alive. Only when the
// service manager asked for it through the environment; a failed send is never fatal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sys/notify_socket.h"

namespace larkspire::agent {

// The watchdog interval from WATCHDOG_USEC and WATCHDOG_PID: a positive decimal number of
// microseconds, meant for this process when a pid is given. Anything else means no watchdog.
std::optional<std::chrono::microseconds> watchdog_interval(const std::optional<std::string>& usec,
                                                           const std::optional<std::string>& pid,
                                                           std::uint32_t own_pid);

// `text` as one status value: valid UTF-8, every control character a space (so no text can
// start another assignment), at most kMaxStatusBytes bytes cut on a character boundary.
inline constexpr std::size_t kMaxStatusBytes = 200;
std::string status_line(std::string_view text);

class ServiceNotifier final {
 public:
  // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID; without NOTIFY_SOCKET nothing is ever
  // sent. The socket is opened with the first message. Call after logging is set up.
  static ServiceNotifier from_environment();

  // For a run that is not the service's (diagnostics): nothing is sent from now on, the
  // socket is never opened and nothing is logged about it.
  void silence();

  void ready();
  // Gives start-up `time` more from now, for a step whose own time limit may exceed what the
  // service manager allows by default; it never shortens the limit.
  void extend_start(std::chrono::seconds time);
  void status(std::string_view text);
  void stopping();
  // Called from inside every wait that has a deadline. Sends the watchdog keep-alive unless
  // one went out less than a quarter interval ago; while a stop (SIGINT) waits for the cycle
  // to finish, also says so (STOPPING=1 once) and asks for kStopExtension more from now, at
  // most once per kStopExtensionEvery, so the service manager's stop time-out need not cover
  // a whole cycle.
  void keep_alive();

  static constexpr std::chrono::seconds kStopExtension{30};
  static constexpr std::chrono::seconds kStopExtensionEvery{5};
  // The longest a wait may sleep between two calls of keep_alive().
  [[nodiscard]] std::chrono::milliseconds keep_alive_slice() const;

  // Whether anything may still be sent (a socket was named and the run is not silenced).
  [[nodiscard]] bool active() const { return socket_name_.has_value() || socket_.has_value(); }

  // The watchdog interval, when the service manager watches the agent.
  [[nodiscard]] std::optional<std::chrono::microseconds> watchdog() const { return watchdog_; }

 private:
  ServiceNotifier(std::optional<std::string> socket_name,
                  std::optional<std::chrono::microseconds> watchdog);
  void send(const std::string& message);
  void warn_once(const std::string& error);
  void extend(std::chrono::seconds time);

  std::optional<std::string> socket_name_;  // until the socket is opened
  std::optional<sys::NotifySocket> socket_;
  std::optional<std::chrono::microseconds> watchdog_;
  std::optional<std::chrono::steady_clock::time_point> last_keep_alive_;
  std::optional<std::chrono::steady_clock::time_point> last_stop_extension_;
  bool warned_ = false;
};

}  // namespace larkspire::agent
