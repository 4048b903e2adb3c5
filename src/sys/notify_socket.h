// The service manager's notification socket: one AF_UNIX datagram per message, sent without
// ever waiting.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "sys/owned_fd.h"

namespace larkspire::sys {

class NotifySocket final {
 public:
  // `name` is a socket path, or "@" and the name of an abstract socket. The address is only
  // checked here (a name too long for an address is an error); nothing is connected.
  static base::Result<NotifySocket> open(std::string_view name);

  // Sends `message` as one datagram. A full socket buffer, a missing or refusing peer, or a
  // message too large for one datagram is an error, never a wait.
  [[nodiscard]] base::Result<void> send(std::string_view message) const;

 private:
  NotifySocket(OwnedFd fd, std::string name);

  OwnedFd fd_;
  std::string name_;
};

}  // namespace larkspire::sys
