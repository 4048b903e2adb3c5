/*
 * Scans the text line by line, stores the values of the keys it knows in optionals and builds the
 * reading once the text is used up, so the keys may come in any order.
 */
#include "collectors/system/meminfo.h"

#include <optional>

#include "collectors/system/text.h"

namespace larkspire::collectors::system {

MemoryReading parse_meminfo(std::string_view text) {
  std::optional<std::uint64_t> total, available, swap_total, swap_free, free, buffers, cached;
  while (!text.empty()) {
    const std::size_t eol = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(std::min(eol + 1, text.size()));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    std::optional<std::uint64_t>* slot = nullptr;
    if (key == "MemTotal")
      slot = &total;
    else if (key == "MemAvailable")
      slot = &available;
    else if (key == "SwapTotal")
      slot = &swap_total;
    else if (key == "SwapFree")
      slot = &swap_free;
    else if (key == "MemFree")
      slot = &free;
    else if (key == "Buffers")
      slot = &buffers;
    else if (key == "Cached")
      slot = &cached;
    if (slot == nullptr) continue;
    std::string_view value = trim_ascii(line.substr(colon + 1));
    std::uint64_t scale = 1;
    // A line such as "MemTotal: 2048 kB" gives 2048 * 1024 = 2097152 bytes; without the suffix the
    // number is taken as bytes.
    if (value.ends_with(" kB")) {
      value.remove_suffix(3);
      scale = 1024;
    }
    // A value that does not parse leaves the slot as it was, and a repeated key overwrites it.
    if (const auto number = parse_unsigned(trim_ascii(value))) {
      *slot = *number * scale;
    }
  }
  MemoryReading reading;
  reading.total_bytes = total.value_or(0);
  // Tests presence, not size: a reported MemAvailable of 0 stands and does not bring in the
  // estimate.
  reading.available_bytes =
      available ? *available : free.value_or(0) + buffers.value_or(0) + cached.value_or(0);
  reading.swap_total_bytes = swap_total.value_or(0);
  reading.swap_free_bytes = swap_free.value_or(0);
  return reading;
}

}  // namespace larkspire::collectors::system
