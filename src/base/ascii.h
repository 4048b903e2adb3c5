// ASCII character classes for wire formats: unlike <cctype>, no locale and no undefined
// behaviour for negative char values.
#pragma once

namespace larkspire::base {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace larkspire::base
