// The one owner of a file descriptor: closed exactly once, on destruction or on request.
#pragma once

#include <utility>

#include "base/result.h"

namespace larkspire::sys {

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~OwnedFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  // Whether it holds a descriptor.
  [[nodiscard]] bool open() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor, ignoring the result, and takes `fd`.
  void reset(int fd = -1);
  // Closes now and reports the result, for a descriptor written to: a failing close can mean
  // lost data. close(2) is not retried on EINTR, as the descriptor is gone then.
  base::Result<void> close();

 private:
  int fd_ = -1;
};

}  // namespace larkspire::sys
