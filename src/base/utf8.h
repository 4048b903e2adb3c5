// UTF-8 validation and lossy conversion for text that comes from the host (process names,
// file names, tool output) before it enters any JSON we write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace larkspire::base {

// Length of the well-formed UTF-8 sequence starting at `pos`, or 0 when the bytes there do
// not start one (overlong forms, surrogates and values above U+10FFFF are ill-formed).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// Copies the text, replacing each maximal ill-formed subsequence with U+FFFD (the
// "maximal subpart" practice of the Unicode standard, as common lossy decoders do).
std::string utf8_lossy(std::string_view text);

}  // namespace larkspire::base
