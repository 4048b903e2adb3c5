/*
 * Binds a non-blocking datagram socket and gathers its messages in received_. Only drain() reads
 * the socket; messages(), clear() and wait_for() all go through it. Nothing locks the list, so one
 * thread at a time may use the object. Messages stay until clear(), so wait_for() also accepts one
 * that arrived before the call.
 */
#include "support/notify_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace larkspire::support {

NotifyListener::NotifyListener(std::string name) : name_(std::move(name)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A name must leave one byte of sun_path free, which the zeroed address supplies as a path's
  // terminator.
  if (name_.empty() || name_.size() >= sizeof address.sun_path) {
    throw std::runtime_error("notify socket name too long");
  }
  std::memcpy(address.sun_path, name_.data(), name_.size());
  const bool abstract = name_[0] == '@';
  if (abstract) address.sun_path[0] = '\0';
  // An abstract name begins with a zero byte and is delimited by the address length, so a counted
  // terminator would become part of it. With sun_path at offset 2, "@ab" gives 2 + 3 = 5, while
  // "/ab" gives 2 + 3 + 1 = 6.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size() +
                                             (abstract ? 0 : 1));
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    throw std::runtime_error("cannot bind notify socket " + name_ + ": " + std::strerror(errno));
  }
  // Arrival times from the kernel where it offers them; qemu's user-mode emulator does not pass
  // this option on, and there a message is dated when it is read.
  const int on = 1;
  if (::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 && errno != ENOPROTOOPT) {
    throw std::runtime_error("cannot timestamp notify socket " + name_ + ": " +
                             std::strerror(errno));
  }
}

NotifyListener::~NotifyListener() {
  if (fd_ >= 0) ::close(fd_);
  // Closing a socket leaves its path in the file system, where it would make a later bind to the
  // same path fail.
  if (!name_.empty() && name_[0] == '/') ::unlink(name_.c_str());
}

void NotifyListener::drain(int timeout_ms) {
  pollfd watched{fd_, POLLIN, 0};
  // The timeout covers only the wait for the first message; the loop then takes what is queued
  // until recvmsg fails, normally because the queue is empty.
  if (::poll(&watched, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  for (;;) {
    iovec data{buffer, sizeof buffer};
    // Built anew for each message because recvmsg overwrites the control length and flags.
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &header, 0);
    if (n < 0) return;
    auto received = std::chrono::system_clock::now();
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec at{};
        std::memcpy(&at, CMSG_DATA(c), sizeof at);
        received = std::chrono::system_clock::time_point(std::chrono::duration_cast<
            std::chrono::system_clock::duration>(std::chrono::seconds(at.tv_sec) +
                                                 std::chrono::nanoseconds(at.tv_nsec)));
      }
    }
    // An empty datagram gives n == 0 and is kept as an empty message.
    received_.push_back({std::string(buffer, static_cast<std::size_t>(n)), received});
  }
}

std::vector<NotifyMessage> NotifyListener::messages() {
  drain(0);
  return received_;
}

bool NotifyListener::wait_for(const std::string& text, std::chrono::milliseconds deadline) {
  // "READY*" accepts any message that starts with "READY"; "*" alone accepts any message at all.
  const bool prefix = !text.empty() && text.back() == '*';
  const std::string wanted = prefix ? text.substr(0, text.size() - 1) : text;
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    for (const NotifyMessage& message : received_) {
      if (prefix ? message.text.rfind(wanted, 0) == 0 : message.text == wanted) return true;
    }
    const auto now = std::chrono::steady_clock::now();
    // Tested after the scan, so messages from the last drain are still looked at. A zero deadline
    // sees only what earlier calls drained.
    if (now >= end) return false;
    // Rounded up, because 0.4 ms cut to 0 would make poll return at once and the loop spin until
    // the deadline.
    drain(static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(std::min<std::chrono::nanoseconds>(
                                                         end - now, std::chrono::milliseconds(50)))
            .count()));
  }
}

}  // namespace larkspire::support
