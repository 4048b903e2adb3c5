// The environment every child process gets: the agent's own, without the variables that are
// meant for the agent alone (a one-time secret, and the service manager's notification
// socket and watchdog, which a child must not answer for the agent).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::sys {

inline constexpr std::array<std::string_view, 4> kWithheldFromChildren = {
    "LARKSPIRE_REGISTRATION_CODE", "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"};

// A filtered copy of an environment block, in the form posix_spawn takes.
class ChildEnvironment {
 public:
  // Copies `entries` ("NAME=value" strings, null-terminated array) without the withheld names.
  explicit ChildEnvironment(const char* const* entries);
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;
  ChildEnvironment(ChildEnvironment&&) = delete;
  ChildEnvironment& operator=(ChildEnvironment&&) = delete;
  ~ChildEnvironment() = default;

  [[nodiscard]] char* const* envp() const { return pointers_.data(); }
  [[nodiscard]] const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// Copies the process environment, filtered, for all later children. Called once at start-up,
// before any other thread exists; the process environment itself is never changed.
void fix_child_environment();

// The copy fixed at start-up, or null before that (the library used on its own, as in tests:
// the runner then filters the current process environment for each child).
const ChildEnvironment* fixed_child_environment();

}  // namespace larkspire::sys
