#include "config/redacted_url.h"

namespace larkspire::config {

std::string redacted_url(const base::Url& url) {
  const std::string& href = url.href();
  if (url.username().empty() && url.password().empty()) return href;
  // The serialisation is scheme "://" user [":" password] "@" host...; neither part may hold
  // an unescaped "@", so the first one after "://" ends them.
  const std::size_t start = href.find("://");
  const std::size_t at = start == std::string::npos ? start : href.find('@', start + 3);
  if (at == std::string::npos) return href;
  std::string credentials = url.username().empty() ? "" : "***";
  if (!url.password().empty()) credentials += ":***";
  return href.substr(0, start + 3) + credentials + href.substr(at);
}

}  // namespace larkspire::config
