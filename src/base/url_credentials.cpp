#include "base/url_credentials.h"

namespace larkspire::base {

std::string redact_url_credentials(std::string_view text) {
  // Where an authority ends in free text: its own delimiters, space, quotes and brackets.
  constexpr std::string_view kAuthorityEnd = "/?#\\ \t\r\n'\"<>()[]{}`";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t scheme_end = text.find("://", pos);
    if (scheme_end == std::string_view::npos) break;
    const std::size_t start = scheme_end + 3;
    std::size_t end = text.find_first_of(kAuthorityEnd, start);
    if (end == std::string_view::npos) end = text.size();
    // The last "@" ends the user information, as a URL parser reads it.
    const std::size_t at = text.substr(start, end - start).rfind('@');
    out.append(text.substr(pos, start - pos));
    if (at == std::string_view::npos) {
      pos = start;
      continue;
    }
    out.append("***");
    pos = start + at;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace larkspire::base
