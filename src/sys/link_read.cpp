/*
 * Asks readlink for the target and doubles the buffer while the answer fills it, giving up once a
 * full buffer holds 16 times PATH_MAX or more.
 */
#include "sys/link_read.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

namespace larkspire::sys {

base::Result<std::string_view> read_link(const char* path, ReadBuffer& buffer) {
  buffer.reserve(PATH_MAX, 0);
  for (;;) {
    const ssize_t n = ::readlink(path, buffer.data(), buffer.capacity());
    if (n < 0) {
      return base::fail(base::system_error(errno));
    }
    // readlink writes no terminating zero, so the returned count is the only mark of the end.
    const auto length = static_cast<std::size_t>(n);
    // A full buffer may hide a longer target: grow and ask again.
    if (length < buffer.capacity()) {
      return std::string_view(buffer.data(), length);
    }
    if (buffer.capacity() >= std::size_t{16} * PATH_MAX) {
      return base::fail("link target is too long");
    }
    buffer.reserve(buffer.capacity() * 2, 0);
  }
}

}  // namespace larkspire::sys
