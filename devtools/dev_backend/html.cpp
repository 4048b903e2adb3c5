/*
 * Copies text into a form HTML can hold, repairing its UTF-8 first and then replacing it byte by
 * byte.
 */
#include "dev_backend/html.h"

#include "base/utf8.h"

namespace larkspire::devtools::dev_backend {

std::string escape_html(std::string_view text) {
  const std::string valid = base::utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (const char c : valid) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\t':
      case '\n':
        out += c;
        break;
      default:
        // Without the cast, a signed char would make the bytes of multi-byte characters negative,
        // and they would turn into "?".
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    }
  }
  return out;
}

}  // namespace larkspire::devtools::dev_backend
