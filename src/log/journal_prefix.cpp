/*
 * Maps log levels to journald priority markers and puts such a marker in front of every line of a
 * text.
 */
#include "log/journal_prefix.h"

namespace larkspire::log {

std::string_view journal_prefix(Level level) {
  switch (level) {
    case Level::kError:
      return "<3>";
    case Level::kWarn:
      return "<4>";
    case Level::kInfo:
      return "<6>";
    case Level::kDebug:
    case Level::kTrace:
    case Level::kOff:
      break;
  }
  return "<7>";
}

std::string prefix_lines(std::string_view text, std::string_view prefix) {
  std::string out;
  out.reserve(text.size() + prefix.size() * 4);
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    out.append(prefix).append(line).push_back('\n');
    // npos must not reach the + 1: it would wrap to 0, remove nothing and keep the loop running
    // forever.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  }
  return out;
}

}  // namespace larkspire::log
