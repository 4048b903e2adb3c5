// Text helpers for what the kernel hands out as text: trimming and plain decimal numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::collectors::system {

// Without leading and trailing ASCII white space (the line feed that ends /sys files).
std::string_view trim_ascii(std::string_view text);

// A plain decimal number (digits only, no sign, no space); nothing on anything else or on
// overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
std::optional<std::int64_t> parse_signed(std::string_view text);

}  // namespace larkspire::collectors::system
