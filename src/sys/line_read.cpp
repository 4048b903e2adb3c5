/*
 * Reads a file in chunks into one buffer and hands out lines as views into it. The unfinished tail
 * of a chunk moves to the buffer's start, where the next read appends to it, and the buffer grows
 * only when such a tail fills it. What is left at the end of the file goes out as the last line.
 */
#include "sys/line_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys/file_open.h"
#include "sys/owned_fd.h"

namespace larkspire::sys {

base::Result<void> for_each_line(const char* path, ReadBuffer& buffer,
                                 const std::function<void(std::string_view line)>& visit) {
  const int fd = open_retrying(path, O_RDONLY | O_NOCTTY);
  if (fd < 0) return base::fail(base::system_error(errno));
  const OwnedFd owned(fd);
  std::size_t held = 0;  // bytes at the buffer's start not yet given out: part of a line
  for (;;) {
    if (held == buffer.capacity()) buffer.reserve(held + 1, held);
    const ssize_t n = ::read(fd, buffer.data() + held, buffer.capacity() - held);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::system_error(errno));
    }
    if (n == 0) break;
    const char* const data = buffer.data();
    const std::size_t end = held + static_cast<std::size_t>(n);
    std::size_t start = 0;
    // Only the new bytes can hold the end of the held part.
    std::size_t from = held;
    while (const void* found = std::memchr(data + from, '\n', end - from)) {
      const auto eol = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      visit(std::string_view(data + start, eol - start));
      start = from = eol + 1;
    }
    // After "ab\ncd" `start` is 3 and `end` 5, so the 2 bytes of "cd" move to the front. Without a
    // line feed `start` stays 0 and nothing needs moving.
    held = end - start;
    if (start > 0 && held > 0) std::memmove(buffer.data(), data + start, held);
  }
  if (held > 0) visit(std::string_view(buffer.data(), held));
  return {};
}

}  // namespace larkspire::sys
