// The nesting limit for JSON documents the Linux collector takes from a tool.
#pragma once

#include <cstddef>

#include "base/json_parser.h"

namespace larkspire::collectors::linux {

// A tool's document is stored five levels below the top of a batch (batch, "snapshots", the
// snapshot, "data", its list), and a batch is read back with the parser's usual limit. A
// deeper document would make a batch that can be written but never read, so it is refused
// where the tool's output is parsed.
inline constexpr std::size_t kToolJsonMaxDepth = base::kJsonMaxDepth - 5;
static_assert(kToolJsonMaxDepth == 122);

}  // namespace larkspire::collectors::linux
