/*
 * Splits a process status line into the name and the space-separated fields behind it, then counts
 * through those fields and stops at 24, the last one used.
 */
#include "collectors/system/process_stat.h"

#include "collectors/system/text.h"

namespace larkspire::collectors::system {

base::Result<ProcessStat> parse_process_stat(std::string_view text) {
  const std::size_t open = text.find('(');
  // For "7 (a) b) S 1" the last parenthesis gives the name "a) b"; stopping at the first would
  // shift the fields after it.
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return base::fail("process status has no name field");
  }
  ProcessStat stat;
  stat.name = text.substr(open + 1, close - open - 1);
  std::string_view rest = text.substr(close + 1);
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  // Otherwise the line feed would become part of the last token.
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);

  // Fields are numbered as in proc(5): the state is field 3.
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  int field = 3;
  while (field <= 24) {
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view token = rest.substr(0, end);
    if (field == 3) {
      stat.state = token.empty() ? '\0' : token.front();
    } else if (field == 14 || field == 15 || field == 22 || field == 23) {
      const auto value = parse_unsigned(token);
      if (!value) return base::fail("malformed process status field " + std::to_string(field));
      if (field == 14) utime = *value;
      if (field == 15) stime = *value;
      if (field == 22) stat.start_time = *value;
      if (field == 23) stat.virtual_bytes = *value;
    } else if (field == 24) {
      const auto value = parse_signed(token);
      if (!value) return base::fail("malformed process status field 24");
      // A negative page count is taken as 0 rather than wrapping to a huge unsigned value.
      stat.resident_pages = *value > 0 ? static_cast<std::uint64_t>(*value) : 0;
    }
    // No separator follows, so this was the last field: fine at 24, too short before it.
    if (end == rest.size()) {
      if (field < 24) return base::fail("process status is cut short");
      break;
    }
    rest.remove_prefix(end + 1);
    ++field;
  }
  stat.cpu_ticks = utime + stime;
  return stat;
}

}  // namespace larkspire::collectors::system
