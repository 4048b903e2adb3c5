/*
 * Reduces repeated backend failures to a few log events. failed() opens a streak and warns when
 * the cause differs from the last one logged; cycle_ended() then counts the failed cycle or, on
 * success, reports and clears the streak, so within a cycle it has to be called second.
 */
#include "agent/failure_streak.h"

#include "base/url_credentials.h"
#include "log/log.h"

namespace larkspire::agent {

std::string failure_cause(const base::Error& error) {
  if (error.transport_code() != 0) return "transport " + std::to_string(error.transport_code());
  if (error.http_status() != 0) return "HTTP " + std::to_string(error.http_status());
  return "message " + error.message();
}

void FailureStreak::failed(std::string_view step, const base::Error& error,
                           Clock::time_point now) {
  if (!first_failure_) first_failure_ = now;
  std::string cause = failure_cause(error);
  // Compared with the last logged cause alone: the causes A, A, B, A give three warnings.
  if (cause == last_cause_) return;
  last_cause_ = std::move(cause);
  const std::string operation = error.operation().empty() ? std::string(step) : error.operation();
  // Tokens, codes and keys never enter an error's text; a proxy or URL setting quoted by the
  // HTTP library may hold a password.
  log::warn(log::kAgent, "backend_request_failed",
            {{"operation", operation},
             {"error_chain", base::redact_url_credentials(error.one_line())}});
}

void FailureStreak::cycle_ended(bool ok, Clock::time_point now) {
  if (!first_failure_) return;
  if (!ok) {
    ++failed_cycles_;
    return;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *first_failure_);
  log::info(log::kAgent, "backend_reachable",
            {{"failed_cycles", failed_cycles_},
             {"seconds_since_first_failure", static_cast<std::uint64_t>(seconds.count())}});
  // Clearing the cause too lets the same error warn again in the next streak.
  first_failure_.reset();
  failed_cycles_ = 0;
  last_cause_.clear();
}

}  // namespace larkspire::agent
