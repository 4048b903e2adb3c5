/*
 * Gives callers one empty result for both a failed read and invalid UTF-8.
 */
#include "collectors/linux/device_file.h"

#include "base/utf8.h"
#include "sys/file_read.h"

namespace larkspire::collectors::linux {

std::optional<std::string> read_device_text(const std::string& path, sys::ReadBuffer& buffer) {
  const auto text = sys::read_file(path.c_str(), buffer);
  if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
  // Returns an owning string, so callers can reuse the buffer for the next file.
  return std::string(*text);
}

}  // namespace larkspire::collectors::linux
