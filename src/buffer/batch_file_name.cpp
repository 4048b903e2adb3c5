#include "buffer/batch_file_name.h"

#include <charconv>

namespace larkspire::buffer {

std::string batch_file_name(std::uint64_t sequence_number, const base::Uuid& idempotency_key) {
  // 20 digits hold every 64-bit value, so padding never has to give way.
  char digits[20];
  const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), sequence_number);
  (void)ec;
  const auto length = static_cast<std::size_t>(end - digits);
  std::string name;
  name.reserve(kBatchFileNameLength);
  name.append(sizeof digits - length, '0');
  name.append(digits, length);
  name += '_';
  name += idempotency_key.to_string();
  name += ".json";
  return name;
}

bool is_pending_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

}  // namespace larkspire::buffer
