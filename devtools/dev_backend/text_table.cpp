#include "dev_backend/text_table.h"

#include <algorithm>
#include <chrono>

#include "dev_backend/console.h"

namespace larkspire::devtools::dev_backend {
namespace {

// Characters, not bytes: continuation bytes do not count.
std::size_t width(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

}  // namespace

TextTable::TextTable(std::vector<std::string> headings) { rows_.push_back(std::move(headings)); }

void TextTable::add(std::vector<std::string> cells) {
  for (std::string& cell : cells) cell = printable(cell);
  cells.resize(rows_.front().size());
  rows_.push_back(std::move(cells));
}

std::string TextTable::render() const {
  std::vector<std::size_t> widths(rows_.front().size(), 0);
  for (const auto& row : rows_) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
  }
  std::string out;
  for (const auto& row : rows_) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line.append(widths[i] - width(row[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + '\n';
  }
  return out;
}

std::string short_time(base::Timestamp t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  std::string text = base::format_rfc3339(seconds);  // YYYY-MM-DDTHH:MM:SSZ
  text[10] = ' ';
  text.pop_back();
  return text;
}

}  // namespace larkspire::devtools::dev_backend
