/*
 * Holds back tool runs that keep failing, counted separately for each path and argument list.
 * begin_pass sets the pass number and time that the other methods use, so it has to come first in
 * a pass; may_start is then asked before a run, and record is told how it ended. failing_ holds
 * only runs whose latest recorded outcome was a failure.
 */
#include "collectors/linux/tool_backoff.h"

#include "log/log.h"

namespace larkspire::collectors::linux {
namespace {

constexpr std::uint32_t kFailuresBeforeSkipping = 3;
constexpr std::uint64_t kPassesBetweenTries = 10;
constexpr std::chrono::minutes kTimeBetweenTries{5};
constexpr std::chrono::hours kForgetAfter{24};

// Path and arguments, apart by a byte no argument holds.
std::string run_key(const std::string& path, const std::vector<std::string>& args) {
  std::string key = path;
  for (const std::string& arg : args) key.append(1, '\0').append(arg);
  return key;
}

}  // namespace

// For log lines only: arguments are not quoted, so "a b" and "a", "b" look alike here, unlike in
// run_key.
std::string tool_arguments_text(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) {
    if (!text.empty()) text.push_back(' ');
    text.append(arg);
  }
  return text;
}

void ToolBackoff::begin_pass(Clock::time_point now) {
  ++pass_;
  now_ = now;
  std::erase_if(failing_,
                [now](const auto& entry) { return now - entry.second.last_asked >= kForgetAfter; });
}

bool ToolBackoff::may_start(const std::string& path, const std::vector<std::string>& args) {
  const auto it = failing_.find(run_key(path, args));
  if (it == failing_.end()) return true;
  Failures& failures = it->second;
  // Updated even when the answer is no, so a run that is still wanted is not forgotten by
  // begin_pass while it waits.
  failures.last_asked = now_;
  if (failures.try_next || failures.in_a_row < kFailuresBeforeSkipping) return true;
  // Both waits must be over. After a third failure in pass 7, pass 17 is the earliest retry, and
  // only if five minutes have gone by.
  return pass_ - failures.last_pass >= kPassesBetweenTries &&
         now_ - failures.last_time >= kTimeBetweenTries;
}

void ToolBackoff::record(const std::string& path, const std::vector<std::string>& args,
                         bool answered) {
  const std::string key = run_key(path, args);
  if (answered) {
    const auto it = failing_.find(key);
    if (it == failing_.end()) return;
    // Logged only if the skipping was logged before; one or two failures end silently.
    if (it->second.in_a_row >= kFailuresBeforeSkipping) {
      log::info(log::kCollectors, "collector_tool_answering",
                {{"path", path}, {"arguments", tool_arguments_text(args)}});
    }
    failing_.erase(it);
    return;
  }
  Failures& failures = failing_[key];
  failures.last_pass = pass_;
  failures.last_time = now_;
  failures.last_asked = now_;
  // Uses up the permission from allow_next_try: one more failure brings the wait back.
  failures.try_next = false;
  // The count stops at the limit, so a streak logs the skip once, however long it lasts.
  if (failures.in_a_row < kFailuresBeforeSkipping &&
      ++failures.in_a_row == kFailuresBeforeSkipping) {
    log::info(log::kCollectors, "collector_tool_skipped",
              {{"path", path}, {"arguments", tool_arguments_text(args)}});
  }
}

void ToolBackoff::allow_next_try(const std::string& path, const std::vector<std::string>& args) {
  const auto it = failing_.find(run_key(path, args));
  // Without an entry there is nothing to lift, as may_start already agrees.
  if (it != failing_.end()) it->second.try_next = true;
}

}  // namespace larkspire::collectors::linux
