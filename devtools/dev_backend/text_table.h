// Plain-text tables for the command-line output: columns padded to their widest cell
// (counted in characters), cells made printable.
#pragma once

#include <string>
#include <vector>

#include "base/timestamp.h"

namespace larkspire::devtools::dev_backend {

class TextTable {
 public:
  explicit TextTable(std::vector<std::string> headings);
  void add(std::vector<std::string> cells);
  [[nodiscard]] std::string render() const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

// "2026-12-15 19:45:36" in UTC, whole seconds.
std::string short_time(base::Timestamp t);

}  // namespace larkspire::devtools::dev_backend
