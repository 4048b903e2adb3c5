/*
 * Turns values into JSON text appended to a caller's string. Each value method first calls
 * before_value, which writes the comma and line break due at that point, and then appends its own
 * text. The stack levels_ records whether each open container has items yet, and after_key_ tells
 * the next call that a key is waiting for its value. Begin and end calls must pair up, since the
 * closing methods read the top of the stack without checking that one is there.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>

#include "base/free_form.h"
#include "base/utf8.h"

namespace larkspire::base {

namespace {

// Copies stretches of ordinary characters in one piece: run_start marks the first byte not yet
// copied, and an escape flushes the run before it. Bytes from 0x80 up pass through, so the text
// must be valid UTF-8 already.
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
    // Without a precision this gives the shortest digits that read back as the same double; 42
    // comes out as "42" and gets its ".0" below, and negative zero ends as "-0.0".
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
  // The offset e + 2 takes in the "e" and the sign behind it: "1e-07" splits into "1e-" and "07",
  // and the loop leaves "7".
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

// Runs before values and keys alike. A value that follows its key takes no comma or line break,
// because key already wrote them for the whole member; at the top level nothing is written either.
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
  // The flag is read before the pop removes it, and the line break comes after the pop so that the
  // brace lines up with its parent. An empty object stays "{}" in both layouts.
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

void JsonWriter::value(const FreeForm& value) {
  using Kind = FreeForm::Kind;
  switch (value.kind()) {
    case Kind::kNull:
      null();
      return;
    case Kind::kBool:
      boolean(value.as_bool());
      return;
    case Kind::kSigned:
      i64(*value.to_i64());
      return;
    case Kind::kUnsigned:
      u64(*value.to_u64());
      return;
    case Kind::kDouble:
      f64(*value.to_double());
      return;
    case Kind::kString:
      string(value.text());
      return;
    case Kind::kArray:
      begin_array();
      for (const FreeForm& item : value.items()) {
        this->value(item);
      }
      end_array();
      return;
    case Kind::kObject:
      // Members are kept in byte order of their names already.
      begin_object();
      for (const FreeFormMember& member : value.members()) {
        key(member.name);
        this->value(member.value);
      }
      end_object();
      return;
  }
}

std::string compact_json(const FreeForm& value) {
  std::string out;
  JsonWriter(out).value(value);
  return out;
}

}  // namespace larkspire::base
