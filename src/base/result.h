// Result<T>: a must-use tl::expected carrying an Error, and the one propagation macro.
#pragma once

#include <tl/expected.hpp>

#include "base/error.h"

namespace larkspire::base {

template <class T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using tl::expected<T, Error>::expected;
  Result(tl::expected<T, Error> other)  // NOLINT(google-explicit-constructor)
      : tl::expected<T, Error>(std::move(other)) {}

  // Adds an outer message to the error, if any.
  Result context(std::string outer) && {
    if (!this->has_value()) {
      return tl::unexpected(std::move(this->error()).context(std::move(outer)));
    }
    return std::move(*this);
  }

  // Names the backend operation on the error, if any (Error::during).
  Result during(std::string operation) && {
    if (!this->has_value()) {
      return tl::unexpected(std::move(this->error()).during(std::move(operation)));
    }
    return std::move(*this);
  }
};

inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }
inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}

namespace detail {
template <class R>
decltype(auto) unwrap(R&& result) {
  if constexpr (std::is_void_v<typename std::decay_t<R>::value_type>) {
    return;
  } else {
    return std::move(*result);
  }
}
}  // namespace detail

}  // namespace larkspire::base

// Unwraps a Result or returns its error from the enclosing function.
#define LK_TRY(expr)                                                    \
  __extension__({                                                       \
    auto&& lk_try_result_ = (expr);                                     \
    if (!lk_try_result_) {                                              \
      return ::tl::unexpected<::larkspire::base::Error>(                \
          std::move(lk_try_result_).error());                           \
    }                                                                   \
    ::larkspire::base::detail::unwrap(std::move(lk_try_result_));       \
  })
