/*
 * Renders an error chain as text and turns errno values into errors. Both renderings need at least
 * one message, which construction provides but a moved-from Error no longer has.
 */
#include "base/error.h"

#include <cstring>

namespace larkspire::base {

std::string Error::report() const {
  std::string out = "Error: " + chain_.front() + "\n";
  if (chain_.size() == 1) {
    return out;
  }
  out += "\nCaused by:\n";
  // A single cause is printed without a number; several are numbered from 0.
  if (chain_.size() == 2) {
    out += "    " + chain_[1] + "\n";
    return out;
  }
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    out += "    " + std::to_string(i - 1) + ": " + chain_[i] + "\n";
  }
  return out;
}

std::string Error::one_line() const {
  std::string out = chain_.front();
  for (std::size_t i = 1; i < chain_.size(); ++i) out += ": " + chain_[i];
  return out;
}

Error system_error(int errnum) {
  // strerror_r in its GNU form returns the text pointer it chose.
  char buffer[256];
  // The text may lie outside `buffer`, so only the returned pointer is used.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return Error(std::string(text) + " (os error " + std::to_string(errnum) + ")");
}

}  // namespace larkspire::base
