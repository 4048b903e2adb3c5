// base64url (RFC 4648 section 5) without padding, the only text form of keys and
// signatures. Decoding is strict so that every byte string has exactly one accepted text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace larkspire::base {

// Alphabet A-Z a-z 0-9 - _, no "=" padding; 32 bytes give 43 characters.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Refuses "=" and any other character outside the alphabet ("Invalid symbol 61, offset
// 43."), lengths no byte string encodes to ("Invalid input length.") and a last character
// whose unused low bits are not zero ("Invalid last symbol 66, offset 42.").
Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace larkspire::base
