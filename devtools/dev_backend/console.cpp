#include "dev_backend/console.h"

#include <cstdio>

#include "base/utf8.h"

namespace larkspire::devtools::dev_backend {

std::string printable(std::string_view text) {
  std::string out = base::utf8_lossy(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c < 0x20 || c == 0x7f) {
      out[i] = '?';
    } else if (c == 0xc2 && i + 1 < out.size() &&
               static_cast<unsigned char>(out[i + 1]) < 0xa0) {
      // C1 controls (U+0080 to U+009F) act on terminals too.
      out.replace(i, 2, "?");
    }
  }
  return out;
}

void Console::say(std::string line) {
  line = printable(line) + '\n';
  const std::lock_guard lock(mutex_);
  // A reader that went away loses lines; the server goes on answering.
  (void)std::fwrite(line.data(), 1, line.size(), stdout);
  (void)std::fflush(stdout);
}

}  // namespace larkspire::devtools::dev_backend
