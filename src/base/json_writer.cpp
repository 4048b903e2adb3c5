#include "base/json_writer.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace larkspire::base {

namespace {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      continue;
    }
    out.append(text.substr(run_start, i - run_start));
    run_start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4U]);
        out.push_back(kHex[c & 0x0FU]);
    }
  }
  out.append(text.substr(run_start));
  out.push_back('"');
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  // Producers convert host text already; this keeps a missed case from making a body, a
  // buffer file or the identity file unreadable (our own reader refuses invalid UTF-8).
  if (!is_valid_utf8(text)) {
    append_escaped(out, utf8_lossy(text));
    return;
  }
  append_escaped(out, text);
}

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  const double magnitude = std::fabs(value);
  // Plain notation in the range people read comfortably; exponent form outside it.
  if (magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16)) {
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    out.append(text);
    if (text.find('.') == std::string_view::npos) {
      out += ".0";
    }
    return;
  }
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  // to_chars pads the exponent to two digits ("1e+05"); drop the padding.
  const std::size_t e = text.find('e');
  out.append(text.substr(0, e + 2));
  std::string_view exponent = text.substr(e + 2);
  while (exponent.size() > 1 && exponent.front() == '0') {
    exponent.remove_prefix(1);
  }
  out.append(exponent);
}

void JsonWriter::newline_indent() {
  out_.push_back('\n');
  out_.append(levels_.size() * 2, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) {
    return;
  }
  Level& level = levels_.back();
  if (level.has_items) {
    out_.push_back(',');
  }
  level.has_items = true;
  if (layout_ == Layout::kIndented) {
    newline_indent();
  }
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back({});
}

void JsonWriter::end_object() {
  const bool had_items = levels_.back().has_items;
  levels_.pop_back();
  if (had_items && layout_ == Layout::kIndented) {
    newline_indent();
  }
  out_.push_back('}');
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({});
}

void JsonWriter::end_array() {
  const bool had_items = levels_.back().has_items;
  levels_.pop_back();
  if (had_items && layout_ == Layout::kIndented) {
    newline_indent();
  }
  out_.push_back(']');
}

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += layout_ == Layout::kIndented ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::u64(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void JsonWriter::i64(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void JsonWriter::f64(double value) {
  before_value();
  append_json_double(out_, value);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      null();
      return;
    case Type::boolean:
      boolean(value.get<bool>());
      return;
    case Type::number_integer:
      i64(value.get<std::int64_t>());
      return;
    case Type::number_unsigned:
      u64(value.get<std::uint64_t>());
      return;
    case Type::number_float:
      f64(value.get<double>());
      return;
    case Type::string:
      string(value.get_ref<const std::string&>());
      return;
    case Type::binary:
      null();
      return;
    case Type::array:
      begin_array();
      for (const auto& item : value) {
        this->value(item);
      }
      end_array();
      return;
    case Type::object:
      // nlohmann::json keeps objects in a std::map, so iteration is already byte order.
      begin_object();
      for (const auto& [name, item] : value.items()) {
        key(name);
        this->value(item);
      }
      end_object();
      return;
  }
}

}  // namespace larkspire::base
