// Decodes arbitrary text as strict base64url: whatever decodes must encode back to exactly
// the same text (the encoding is canonical), and every encoding must decode to its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "base/base64url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace larkspire::base;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = base64url_decode(text)) {
    if (base64url_encode(*decoded) != text) {
      std::fprintf(stderr, "decoded text does not re-encode to itself\n");
      std::abort();
    }
  }
  const std::string encoded = base64url_encode(std::span<const std::uint8_t>(data, size));
  auto back = base64url_decode(encoded);
  if (!back || back->size() != size ||
      (size != 0 && std::memcmp(back->data(), data, size) != 0)) {
    std::fprintf(stderr, "encoding does not decode to its bytes\n");
    std::abort();
  }
  return 0;
}
