#include "base/utf8.h"

namespace larkspire::base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Number of leading bytes at `pos` that begin a well-formed sequence: the full length when
// the sequence is complete, otherwise the length of its longest valid prefix (at least 1 for
// a byte that cannot start a sequence). `complete` tells which case applies.
std::size_t scan_sequence(std::string_view text, std::size_t pos, bool& complete) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  complete = false;
  if (lead < 0x80) {
    complete = true;
    return 1;
  }
  std::size_t length = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      second_min = 0xA0;  // no overlong forms
    } else if (lead == 0xED) {
      second_max = 0x9F;  // no surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) {
      second_min = 0x90;  // no overlong forms
    } else if (lead == 0xF4) {
      second_max = 0x8F;  // nothing above U+10FFFF
    }
  } else {
    return 1;
  }
  std::size_t i = 1;
  for (; i < length && pos + i < text.size(); ++i) {
    const unsigned char c = byte(pos + i);
    const unsigned char min = i == 1 ? second_min : 0x80;
    const unsigned char max = i == 1 ? second_max : 0xBF;
    if (c < min || c > max) {
      return i;
    }
  }
  complete = i == length;
  return i;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) {
    return 0;
  }
  bool complete = false;
  const std::size_t n = scan_sequence(text, pos, complete);
  return complete ? n : 0;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // ASCII runs are the common case; skip them without the full decoder.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t n = utf8_sequence_length(text, pos);
    if (n == 0) {
      return false;
    }
    pos += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    bool complete = false;
    const std::size_t n = scan_sequence(text, pos, complete);
    if (complete) {
      out.append(text.substr(pos, n));
    } else {
      out.append(kReplacement);
    }
    pos += n;
  }
  return out;
}

}  // namespace larkspire::base
