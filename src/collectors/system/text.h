// Text helpers for what the kernel hands out as bytes (process names, paths, device names).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::collectors::system {

// Valid UTF-8 is copied unchanged; each maximal ill-formed subsequence becomes one U+FFFD,
// the replacement practice of the Unicode standard.
std::string to_utf8_lossy(std::string_view bytes);

// Without leading and trailing ASCII white space (the line feed that ends /sys files).
std::string_view trim_ascii(std::string_view text);

// A plain decimal number (digits only, no sign, no space); nothing on anything else or on
// overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
std::optional<std::int64_t> parse_signed(std::string_view text);

}  // namespace larkspire::collectors::system
