// The document model of the strict JSON reader: objects keep their members in input order,
// repeated names included, and numbers keep the token as written so that integer members
// can refuse fractions and exponents and report the value they saw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace larkspire::base {

struct JsonMember;

class JsonValue {
 public:
  enum class Kind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

  JsonValue() = default;  // null
  static JsonValue make_bool(bool value);
  // `token` must be a JSON number token; it is classified, not checked.
  static JsonValue make_number(std::string token);
  static JsonValue make_string(std::string text);
  static JsonValue make_array();
  static JsonValue make_array(std::vector<JsonValue> items);
  static JsonValue make_object();
  static JsonValue make_object(std::vector<JsonMember> members);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] bool is_null() const { return kind_ == Kind::kNull; }

  // kBool only.
  [[nodiscard]] bool as_bool() const { return flag_; }
  // kString: the unescaped text. kNumber: the number token as it was written.
  [[nodiscard]] const std::string& text() const;
  // kNumber: true when the token has neither fraction nor exponent.
  [[nodiscard]] bool is_integer() const { return kind_ == Kind::kNumber && flag_; }
  // kArray: the elements; empty for every other kind.
  [[nodiscard]] const std::vector<JsonValue>& items() const;
  std::vector<JsonValue>& items();
  // kObject: the members in input order, repeated names included; empty for other kinds.
  [[nodiscard]] const std::vector<JsonMember>& members() const;
  std::vector<JsonMember>& members();

  // kNumber conversions. The integer forms succeed only for integer tokens within range.
  [[nodiscard]] std::optional<std::uint64_t> to_u64() const;
  [[nodiscard]] std::optional<std::int64_t> to_i64() const;
  // The nearest double; +-infinity when the magnitude is too large (the parser refuses
  // such tokens), +-0 when it is too small.
  [[nodiscard]] double to_double() const;

 private:
  Kind kind_ = Kind::kNull;
  bool flag_ = false;  // the boolean, or "integer token" for numbers
  std::variant<std::string, std::vector<JsonValue>, std::vector<JsonMember>> payload_;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// The nearest double to a JSON number token; nullopt when it is too large for a double.
std::optional<double> json_number_to_double(std::string_view token);

}  // namespace larkspire::base
