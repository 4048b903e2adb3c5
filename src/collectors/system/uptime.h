// Seconds since boot from /proc/uptime.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace larkspire::collectors::system {

// The first figure of "12345.67 54321.00", in whole seconds.
std::optional<std::uint64_t> parse_uptime(std::string_view text);

}  // namespace larkspire::collectors::system
