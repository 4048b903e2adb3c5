/*
 * Converts between bytes and unpadded base64url text, three bytes to four characters at a time
 * through a 24-bit group. Both directions finish with a shorter group for the one or two bytes
 * left over. Decoding checks the symbols first, then the length, then the spare bits of the last
 * character, so a text with several faults reports the earliest of these.
 */
#include "base/base64url.h"

#include <array>

namespace larkspire::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xFF;

// Inverts kAlphabet at compile time. Real values stop at 63, so kInvalid cannot be mistaken for
// one.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = i;
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

Error symbol_error(const char* what, unsigned char symbol, std::size_t offset) {
  return Error(std::string(what) + " " + std::to_string(symbol) + ", offset " +
               std::to_string(offset) + ".");
}

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Four thirds of the size, rounded up: 1 byte gives 2 characters, 2 give 3, and 32 give 130 / 3
  // = 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n =
        (std::uint32_t{bytes[i]} << 16U) | (std::uint32_t{bytes[i + 1]} << 8U) | bytes[i + 2];
    out.push_back(kAlphabet[(n >> 18U) & 63U]);
    out.push_back(kAlphabet[(n >> 12U) & 63U]);
    out.push_back(kAlphabet[(n >> 6U) & 63U]);
    out.push_back(kAlphabet[n & 63U]);
  }
  const std::size_t rest = bytes.size() - i;
  // One byte fills the first character and two bits of the second; the four bits below are zero,
  // as decoding demands. The byte 0x41 becomes "QQ".
  if (rest == 1) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16U;
    out.push_back(kAlphabet[(n >> 18U) & 63U]);
    out.push_back(kAlphabet[(n >> 12U) & 63U]);
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16U) | (std::uint32_t{bytes[i + 1]} << 8U);
    out.push_back(kAlphabet[(n >> 18U) & 63U]);
    out.push_back(kAlphabet[(n >> 12U) & 63U]);
    out.push_back(kAlphabet[(n >> 6U) & 63U]);
  }
  return out;
}

Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  // After this pass each table lookup below yields 0 to 63, so the shifted values cannot overlap
  // in `n`.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kDecode[c] == kInvalid) {
      return fail(symbol_error("Invalid symbol", c, i));
    }
  }
  // A single leftover character carries only 6 bits, less than one byte.
  if (text.size() % 4 == 1) {
    return fail("Invalid input length.");
  }

  std::vector<std::uint8_t> out;
  // Enough for whole groups plus a tail of at most two bytes: 43 characters reserve 10 * 3 + 2 =
  // 32.
  out.reserve(text.size() / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    const std::uint32_t n =
        (std::uint32_t{kDecode[static_cast<unsigned char>(text[i])]} << 18U) |
        (std::uint32_t{kDecode[static_cast<unsigned char>(text[i + 1])]} << 12U) |
        (std::uint32_t{kDecode[static_cast<unsigned char>(text[i + 2])]} << 6U) |
        kDecode[static_cast<unsigned char>(text[i + 3])];
    // The narrowing cast drops the higher bytes, leaving one byte of the group each time.
    out.push_back(static_cast<std::uint8_t>(n >> 16U));
    out.push_back(static_cast<std::uint8_t>(n >> 8U));
    out.push_back(static_cast<std::uint8_t>(n));
  }
  const std::size_t rest = text.size() - i;
  if (rest == 0) {
    return out;
  }
  std::uint32_t n = 0;
  for (std::size_t k = 0; k < rest; ++k) {
    // The tail is aligned to the top of the 24 bits, like a full group. For "QQ" (16, 16) `n` is
    // 0x410000, which gives the byte 0x41.
    n |= std::uint32_t{kDecode[static_cast<unsigned char>(text[i + k])]} << (18U - 6U * k);
  }
  // Two characters hold one byte and four spare bits, three hold two bytes and two spare
  // bits; spare bits must be zero or several texts would decode to the same bytes.
  const std::uint32_t spare_mask = rest == 2 ? 0x00FFFFU : 0x0000FFU;
  // "QR" gives 0x411000; masked with 0x00FFFF this leaves 0x1000, so it is refused with symbol 82
  // at offset 1.
  if ((n & spare_mask) != 0) {
    const std::size_t last = text.size() - 1;
    return fail(symbol_error("Invalid last symbol", static_cast<unsigned char>(text[last]), last));
  }
  out.push_back(static_cast<std::uint8_t>(n >> 16U));
  if (rest == 3) {
    out.push_back(static_cast<std::uint8_t>(n >> 8U));
  }
  return out;
}

}  // namespace larkspire::base
