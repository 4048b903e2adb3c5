/*
 * Sends datagrams to a named AF_UNIX socket without connecting to it. Opening builds an address
 * only to check the name, then keeps the descriptor and the name; each send builds the address
 * again and passes it to sendto. So the peer need not exist yet at opening, and one that is bound
 * anew under the same name is reached by the next send.
 */
#include "sys/notify_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

namespace larkspire::sys {
namespace {

struct Address {
  // Must start zeroed: make_address copies a path without its terminating zero and relies on the
  // one already there.
  sockaddr_un un{};
  socklen_t length = 0;
};

// A path is stored with its terminating zero; an abstract name starts with a zero byte and
// is exactly its bytes, so its length must not cover the rest of sun_path.
bool make_address(std::string_view name, Address& address) {
  address.un.sun_family = AF_UNIX;
  const bool abstract = name.front() == '@';
  const std::size_t room = sizeof address.un.sun_path - (abstract ? 0 : 1);
  if (name.size() > room) return false;
  std::memcpy(address.un.sun_path, name.data(), name.size());
  if (abstract) address.un.sun_path[0] = '\0';
  // Both "/a" and "@ab" count 3 bytes after the offset: the path includes its terminating zero,
  // the abstract name its leading one.
  address.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                          (abstract ? 0 : 1));
  return true;
}

}  // namespace

base::Result<NotifySocket> NotifySocket::open(std::string_view name) {
  Address address;
  // The check for an empty name has to come first, since front() needs at least one character,
  // here and in make_address.
  if (name.empty() || (name.front() != '/' && name.front() != '@') || name == "@" ||
      name.find('\0') != std::string_view::npos || !make_address(name, address)) {
    return base::fail("notification socket name is not a path or an abstract name");
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::fail(base::system_error(errno));
  return NotifySocket(OwnedFd(fd), std::string(name));
}

NotifySocket::NotifySocket(OwnedFd fd, std::string name)
    : fd_(std::move(fd)), name_(std::move(name)) {}

base::Result<void> NotifySocket::send(std::string_view message) const {
  Address address;
  if (!fd_.open() || !make_address(name_, address)) {
    return base::fail("notification socket is closed");
  }
  for (;;) {
    const ssize_t sent = ::sendto(fd_.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address.un),  // NOLINT
                                  address.length);
    if (sent >= 0) return {};
    if (errno != EINTR) return base::fail(base::system_error(errno));
  }
}

}  // namespace larkspire::sys
