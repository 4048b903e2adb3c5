/*
 * Opens a listening socket with the smallest backlog and fills its accept queue with a connection
 * of its own, so that further clients get no answer. Nothing here calls accept(), and both sockets
 * stay open until the destructor, which keeps the queue full for the object's lifetime.
 */
#include "support/unanswered_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace larkspire::support {
namespace {

// Must directly follow the socket call it checks, since the message is taken from errno.
void check_socket_call(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("unanswered listener: ") + what + ": " +
                             std::strerror(errno));
  }
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

UnansweredListener::UnansweredListener() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check_socket_call(listener_ >= 0, "socket");
  // Port 0 lets the kernel choose a free port; getsockname() below overwrites `address` with the
  // real one.
  sockaddr_in address = loopback(0);
  check_socket_call(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0,
                    "bind");
  // Backlog 0: the queue holds one finished handshake; with it taken, later SYNs are dropped.
  check_socket_call(listen(listener_, 0) == 0, "listen");
  socklen_t length = sizeof address;
  check_socket_call(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                    "getsockname");
  port_ = ntohs(address.sin_port);

  filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check_socket_call(filler_ >= 0, "socket");
  const sockaddr_in target = loopback(port_);
  // This succeeds without an accept() because the kernel completes the handshake by itself and
  // then queues the connection.
  check_socket_call(
      connect(filler_, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0, "connect");
}

UnansweredListener::~UnansweredListener() {
  close(filler_);
  close(listener_);
}

std::string UnansweredListener::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace larkspire::support
