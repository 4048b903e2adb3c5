// The strict JSON parser under every record reader.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/json_value.h"
#include "base/result.h"

namespace larkspire::base {

// Arrays and objects may nest this deep, the outermost counting as level 1.
inline constexpr std::size_t kJsonMaxDepth = 127;

// Parses exactly one JSON value with nothing but JSON whitespace around it. Strings must be
// valid UTF-8 after unescaping; numbers too large for a double are refused. Errors are
// short messages: "EOF while parsing a value", "trailing characters", "recursion limit
// exceeded", "expected value", "invalid number", ... Works without recursion and never
// throws; memory use grows linearly with the input. `max_depth` lowers the nesting limit for
// documents that will sit inside another one.
Result<JsonValue> parse_json(std::string_view text, std::size_t max_depth = kJsonMaxDepth);

}  // namespace larkspire::base
