#include "sys/os_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace larkspire::sys {

void random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without randomness no identity or key can be made safely; never fall back.
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
}

base::Uuid new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  random_bytes(bytes);
  return base::Uuid::v4_from_bytes(bytes);
}

}  // namespace larkspire::sys
