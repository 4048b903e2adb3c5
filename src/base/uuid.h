// 16-byte identifiers and their text forms.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace larkspire::base {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Version 4 (random) from 16 random bytes: sets the version and variant bits.
  static Uuid v4_from_bytes(std::array<std::uint8_t, 16> random);

  // Reads 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces, or
  // "urn:uuid:" followed by it; hex digits in either case.
  static Result<Uuid> parse(std::string_view text);

  // Lower-case hyphenated 8-4-4-4-12.
  std::string to_string() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace larkspire::base
