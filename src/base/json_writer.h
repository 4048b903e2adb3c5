// The one JSON writer: member order as the caller writes it, minimal string escapes,
// shortest round-trip doubles with ".0" on integral values, null for non-finite values,
// and compact or two-space indented layout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/timestamp.h"
#include "base/uuid.h"

namespace larkspire::base {

class FreeForm;

class JsonWriter {
 public:
  enum class Layout { kCompact, kIndented };

  explicit JsonWriter(std::string& out, Layout layout = Layout::kCompact)
      : out_(out), layout_(layout) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Starts a member; the next value call writes its value.
  void key(std::string_view name);

  void string(std::string_view text);
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  void f64(double value);
  void boolean(bool value);
  void null();
  void timestamp(Timestamp value) { string(format_rfc3339(value)); }
  void uuid(const Uuid& value) { string(value.to_string()); }
  // Free-form values: object members in byte order of their names.
  void value(const FreeForm& value);

 private:
  void before_value();
  void newline_indent();

  struct Level {
    bool has_items = false;
  };
  std::string& out_;
  Layout layout_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Appends a JSON string literal (quotes included) with the minimal escapes. Invalid UTF-8 is
// never written raw: each ill-formed sequence becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Appends a double in the agent's number form ("42.0", "0.1", "1e+300", "null").
void append_json_double(std::string& out, double value);

// A free-form value as compact JSON text.
std::string compact_json(const FreeForm& value);

}  // namespace larkspire::base
