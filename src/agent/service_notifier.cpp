/*
 * Tells systemd about start-up, status, watchdog life signs and stopping through the socket named
 * in the environment. from_environment() settles whether there is a socket and a watchdog
 * interval; after that each message goes through send(), which opens the socket on first use.
 * keep_alive() is meant to be called often and decides by its own time stamps what is due.
 * Failures are logged once and never returned to the caller.
 */
#include "agent/service_notifier.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "base/utf8.h"
#include "log/log.h"
#include "sys/env.h"
#include "sys/interrupt_wait.h"
#include "sys/process_id.h"

namespace larkspire::agent {
namespace {

// The whole text must be one number that fits 64 bits: "30s" stops at the "s" and gives nothing,
// as do an empty text and an overflow.
std::optional<std::uint64_t> decimal(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::optional<std::chrono::microseconds> watchdog_interval(const std::optional<std::string>& usec,
                                                           const std::optional<std::string>& pid,
                                                           std::uint32_t own_pid) {
  // from_chars also takes a leading "-" for unsigned types as an error, and no "+" at all.
  const auto value = decimal(usec);
  // The bound keeps the cast to a signed count below from changing the value.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!value || *value == 0 || *value >= kMax) return std::nullopt;
  // An absent pid is accepted, while one that is malformed or names another process turns the
  // watchdog off.
  if (pid && decimal(pid) != std::optional<std::uint64_t>(own_pid)) return std::nullopt;
  return std::chrono::microseconds(static_cast<std::int64_t>(*value));
}

// A newline separates assignments in the notification protocol, so control characters become
// spaces and the text cannot start a second field: "a\nb" gives "a b".
std::string status_line(std::string_view text) {
  const std::string copy = base::utf8_lossy(text);
  const std::string_view valid = copy;
  std::string line;
  std::size_t pos = 0;
  while (pos < valid.size()) {
    // At least one byte, so that the loop moves forward whatever length is reported.
    const std::size_t length = std::max<std::size_t>(base::utf8_sequence_length(valid, pos), 1);
    const auto lead = static_cast<unsigned char>(valid[pos]);
    // Two-byte C1 controls are U+0080..U+009F: lead byte 0xC2, second byte below 0xA0.
    const char32_t code = length == 1 ? lead
                          : (length == 2 && lead == 0xC2)
                              ? static_cast<unsigned char>(valid[pos + 1])
                              : 0xFFFF;
    // After lead byte 0xC2 the second byte equals the code point: C2 85 is U+0085 and becomes one
    // space, while C2 A9 is kept.
    const std::string_view piece = is_control(code) ? " " : valid.substr(pos, length);
    // Checked before appending, so the limit cuts between characters and never inside one.
    if (line.size() + piece.size() > kMaxStatusBytes) break;
    line.append(piece);
    pos += length;
  }
  return line;
}

ServiceNotifier::ServiceNotifier(std::optional<std::string> socket_name,
                                 std::optional<std::chrono::microseconds> watchdog)
    : socket_name_(std::move(socket_name)), watchdog_(watchdog) {}

ServiceNotifier ServiceNotifier::from_environment() {
  std::optional<std::string> name = sys::env_var("NOTIFY_SOCKET");
  if (!name) return ServiceNotifier(std::nullopt, std::nullopt);
  const auto watchdog = watchdog_interval(sys::env_var("WATCHDOG_USEC"),
                                          sys::env_var("WATCHDOG_PID"), sys::own_pid());
  return ServiceNotifier(std::move(name), watchdog);
}

// With name and socket both gone, send() returns without doing anything. It has to come before the
// first message if nothing is to go out.
void ServiceNotifier::silence() {
  socket_name_.reset();
  socket_.reset();
  watchdog_.reset();
}

void ServiceNotifier::ready() { send("READY=1"); }

void ServiceNotifier::extend_start(std::chrono::seconds time) { extend(time); }

void ServiceNotifier::extend(std::chrono::seconds time) {
  // The service manager applies it to the time-out of the state it is in: start or stop.
  send("EXTEND_TIMEOUT_USEC=" +
       std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(time).count()));
}

void ServiceNotifier::status(std::string_view text) { send("STATUS=" + status_line(text)); }

void ServiceNotifier::stopping() { send("STOPPING=1"); }

std::chrono::milliseconds ServiceNotifier::keep_alive_slice() const {
  constexpr std::chrono::milliseconds kLongest{15000};
  // A watchdog of 20 s gives 5 s; one of 120 s would give 30 s and is cut to 15 s.
  const auto slice = watchdog_ ? std::chrono::duration_cast<std::chrono::milliseconds>(*watchdog_ / 4)
                               : kLongest;
  return std::min(slice, kLongest);
}

void ServiceNotifier::keep_alive() {
  const auto now = std::chrono::steady_clock::now();
  // Stands ahead of the watchdog check so that a slow stop is extended even when no watchdog is
  // set.
  if (sys::interrupt_pending() &&
      (!last_stop_extension_ || now - *last_stop_extension_ >= kStopExtensionEvery)) {
    // The extension applies to the current state, so the manager must hear of the stop first.
    if (!last_stop_extension_) stopping();
    last_stop_extension_ = now;
    extend(kStopExtension);
  }
  if (!watchdog_) return;
  // With a 20 s watchdog, a call 3 s after the last message sends nothing and one after 5 s does.
  if (last_keep_alive_ && now - *last_keep_alive_ < *watchdog_ / 4) return;
  last_keep_alive_ = now;
  send("WATCHDOG=1");
}

void ServiceNotifier::send(const std::string& message) {
  // Opened at the first message, so that a run that turns out to be a diagnostics run never
  // touches the socket; a name that cannot be opened is tried once.
  if (const auto name = std::exchange(socket_name_, std::nullopt)) {
    auto socket = sys::NotifySocket::open(*name);
    if (!socket) {
      // Without a socket, keep_alive() need not prepare any more watchdog messages.
      watchdog_.reset();
      warn_once(socket.error().message());
      return;
    }
    socket_ = std::move(*socket);
  }
  if (!socket_) return;
  // A failed send keeps the socket, so later messages are still tried.
  auto sent = socket_->send(message);
  if (!sent) warn_once(sent.error().message());
}

void ServiceNotifier::warn_once(const std::string& error) {
  if (std::exchange(warned_, true)) return;
  log::warn(log::kAgent, "service_notification_failed", {{"error", error}});
}

}  // namespace larkspire::agent
