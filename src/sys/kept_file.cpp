/*
 * Reads a whole file through a descriptor kept between calls; pread takes explicit offsets, so no
 * rewinding is needed. When the kept descriptor fails for whatever reason, the size cap included,
 * the path is opened and read once more, and a second failure leaves nothing open. The text
 * returned is a view into the caller's buffer.
 */
#include "sys/kept_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "sys/file_open.h"

namespace larkspire::sys {
namespace {

// From offset 0 until a read comes back shorter than asked.
base::Result<std::string_view> read_from_start(int fd, ReadBuffer& buffer, std::size_t max_bytes) {
  std::size_t size = 0;
  for (;;) {
    if (size > max_bytes) {
      return base::fail("file is larger than " + std::to_string(max_bytes) + " bytes");
    }
    // Without growth `want` would be 0 here, and a read of 0 bytes is never shorter than that: the
    // loop would not end.
    if (size == buffer.capacity()) buffer.reserve(size + 1, size);
    // One byte past the cap is enough to tell an oversized file.
    const std::size_t want = std::min(buffer.capacity() - size, max_bytes + 1 - size);
    const ssize_t n = ::pread(fd, buffer.data() + size, want, static_cast<off_t>(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::system_error(errno));
    }
    size += static_cast<std::size_t>(n);
    // With a cap of 10 and room enough, a 10-byte file answers a request for 11 short and ends
    // here; an 11-byte file fills it and fails the size check on the next pass.
    if (static_cast<std::size_t>(n) < want) break;
  }
  return std::string_view(buffer.data(), size);
}

}  // namespace

base::Result<void> KeptFile::open() {
  const int fd = open_retrying(path_.c_str(), O_RDONLY | O_NOCTTY);
  if (fd < 0) return base::fail(base::system_error(errno));
  fd_.reset(fd);
  return {};
}

base::Result<std::string_view> KeptFile::read(ReadBuffer& buffer, std::size_t max_bytes) {
  opened_by_last_read_ = false;
  if (fd_.open()) {
    auto text = read_from_start(fd_.get(), buffer, max_bytes);
    if (text) return text;
    fd_.reset();
  }
  if (auto opened = open(); !opened) return base::fail(opened.error());
  opened_by_last_read_ = true;
  auto text = read_from_start(fd_.get(), buffer, max_bytes);
  if (!text) fd_.reset();
  return text;
}

}  // namespace larkspire::sys
