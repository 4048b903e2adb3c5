/*
 * Takes over one of the process's own TCP connections by finding its descriptor from the two port
 * numbers. send_raw_and_close() walks /proc/self/fd through find_connection(), sends the bytes
 * past whatever owns the socket, shuts the connection down and puts /dev/null under the same
 * descriptor number.
 */
#include "support/raw_reply.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>

namespace larkspire::support {
namespace {

// Gives -1 for anything but IPv4, which matches no real port.
int port_of(const sockaddr_storage& address) {
  if (address.ss_family != AF_INET) {
    return -1;
  }
  sockaddr_in in{};
  static_assert(sizeof in <= sizeof address);
  std::memcpy(&in, &address, sizeof in);
  return ntohs(in.sin_port);
}

// The order of the ports matters: if the client lives in this process too, its end has the same
// pair reversed (5000/40000 against 40000/5000).
bool is_connection(int fd, int local_port, int remote_port) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_length = sizeof local;
  socklen_t peer_length = sizeof peer;
  return getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0 &&
         getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 &&
         port_of(local) == local_port && port_of(peer) == remote_port;
}

int find_connection(int local_port, int remote_port) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (parsed == std::errc() && end == name.data() + name.size() &&
        is_connection(fd, local_port, remote_port)) {
      return fd;
    }
  }
  return -1;
}

}  // namespace

bool send_raw_and_close(int local_port, int remote_port, std::string_view bytes) {
  const int fd = find_connection(local_port, remote_port);
  if (fd < 0) {
    return false;
  }
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      // A failed send still goes on to the shutdown, so true means found, not delivered.
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  // Shut down the socket itself, not just this descriptor: a child process started meanwhile
  // may hold a copy of it.
  shutdown(fd, SHUT_RDWR);
  // Replacing the descriptor instead of closing it keeps the number taken until its owner closes
  // it.
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup3(null, fd, O_CLOEXEC);
    close(null);
  }
  return true;
}

}  // namespace larkspire::support
