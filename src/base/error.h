// Errors are values: a chain of messages, outermost first, plus a typed kind for the
// few cases a caller must tell apart without comparing strings.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace larkspire::base {

enum class ErrorKind : std::uint8_t {
  kOther,
  // The backend refused a telemetry batch for good (400, 403, 413, 422); see http_status().
  kPermanentIngestion,
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther, int http_status = 0)
      : chain_{std::move(message)}, kind_(kind), http_status_(http_status) {}

  // Wraps this error under a new outermost message; kind and status travel along.
  [[nodiscard]] Error context(std::string outer) && {
    // Rebuilt rather than inserted at the front: GCC 12 reports a false null dereference
    // (-Wnull-dereference) for vector::insert at begin() once this is inlined.
    std::vector<std::string> chain;
    chain.reserve(chain_.size() + 1);
    chain.push_back(std::move(outer));
    for (std::string& message : chain_) chain.push_back(std::move(message));
    chain_ = std::move(chain);
    return std::move(*this);
  }
  [[nodiscard]] Error context(std::string outer) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(outer));
  }

  // Marks the failure of a backend request: the operation that failed ("remote-action poll")
  // and, for a failure in transport, its error code. With http_status() they tell one cause
  // from another without reading texts, which carry timings. Both travel along like the kind.
  [[nodiscard]] Error during(std::string operation) && {
    operation_ = std::move(operation);
    return std::move(*this);
  }
  [[nodiscard]] Error with_transport_code(int code) && {
    transport_code_ = code;
    return std::move(*this);
  }

  // The only text shown in log fields and action results.
  [[nodiscard]] const std::string& message() const { return chain_.front(); }
  [[nodiscard]] const std::vector<std::string>& chain() const { return chain_; }
  [[nodiscard]] ErrorKind kind() const { return kind_; }
  [[nodiscard]] int http_status() const { return http_status_; }
  // Empty unless during() named one.
  [[nodiscard]] const std::string& operation() const { return operation_; }
  // 0 unless the request failed in transport.
  [[nodiscard]] int transport_code() const { return transport_code_; }

  // The fatal-error form for standard error: "Error: outer", then the causes.
  [[nodiscard]] std::string report() const;
  // The whole chain on one line, outermost first: "outer: cause: inner cause".
  [[nodiscard]] std::string one_line() const;

 private:
  std::vector<std::string> chain_;
  ErrorKind kind_;
  int http_status_;
  std::string operation_;
  int transport_code_ = 0;
};

// An error from errno with the system's text, e.g. "No such file or directory (os error 2)".
[[nodiscard]] Error system_error(int errnum);

}  // namespace larkspire::base
