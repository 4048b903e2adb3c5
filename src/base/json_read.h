// Typed reading of parsed JSON into records: the rules every record reader shares.
//
// Values are read with `read_into(value, out)` overloads; record types add their own
// overload in their namespace (found by argument-dependent lookup), so arrays, optionals
// and envelopes of records work through the same templates. Error texts: "invalid type:
// <what was found>, expected <what was wanted>", "invalid value: ...", "missing field `x`",
// "duplicate field `x`", and the parser's messages.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/free_form.h"
#include "base/json_parser.h"
#include "base/json_value.h"
#include "base/result.h"
#include "base/timestamp.h"
#include "base/uuid.h"

namespace larkspire::base {

// What a value is, for messages: "null", "boolean `true`", "integer `5`", "floating point
// `1.5`", "string \"abc\"", "sequence", "map".
std::string describe_json(const JsonValue& value);

// "invalid type: <describe_json(value)>, expected <expected>".
Error invalid_type(const JsonValue& value, std::string_view expected);

// Scalars. None accepts null; integers refuse fractions, exponents and out-of-range values.
Result<void> read_into(const JsonValue& value, std::string& out);
Result<void> read_into(const JsonValue& value, bool& out);
Result<void> read_into(const JsonValue& value, std::uint64_t& out);
Result<void> read_into(const JsonValue& value, std::uint8_t& out);
// Any number, integers included.
Result<void> read_into(const JsonValue& value, double& out);
// Any of the four text forms of Uuid::parse.
Result<void> read_into(const JsonValue& value, Uuid& out);
// RFC 3339 text with any offset, converted to UTC.
Result<void> read_into(const JsonValue& value, Timestamp& out);
// An object whose values are all strings; a repeated name keeps the last value.
Result<void> read_into(const JsonValue& value, std::map<std::string, std::string>& out);
// Free-form: any value, null included. Never fails.
Result<void> read_into(const JsonValue& value, FreeForm& out);

// Free-form conversion: objects keep the last value of a repeated name; integer tokens that
// fit int64 or uint64 stay integers, every other number becomes a double.
FreeForm to_free_form(const JsonValue& value);

// Null or a value of T.
template <class T>
Result<void> read_into(const JsonValue& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T item{};
  LK_TRY(read_into(value, item));
  out = std::move(item);
  return {};
}

// An array of T, in order.
template <class T>
Result<void> read_into(const JsonValue& value, std::vector<T>& out) {
  if (value.kind() != JsonValue::Kind::kArray) {
    return fail(invalid_type(value, "a sequence"));
  }
  std::vector<T> items;
  items.reserve(value.items().size());
  for (const JsonValue& element : value.items()) {
    T item{};
    LK_TRY(read_into(element, item));
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

// Reads one record object. Declare the known members, then call read(): members are taken
// in input order, each known one read at once (so the first fault in the input is the one
// reported), a known name seen twice fails with "duplicate field `x`", unknown members are
// ignored, and after the whole object "missing field `x`" names the first missing required
// member in declaration order. The targets must outlive read().
//
//   RegistrationResult out;
//   LK_TRY(ObjectReader("struct RegistrationResult")
//              .required("device_id", out.device_id)
//              .required("modules", out.modules)
//              .read(value));
class ObjectReader {
 public:
  using ReadFn = std::function<Result<void>(const JsonValue&)>;

  // `expected` names the record in type errors, e.g. "struct RegistrationResult".
  explicit ObjectReader(std::string expected) : expected_(std::move(expected)) {}

  // Must be present. Null is refused unless T itself takes it (free-form values).
  template <class T>
  ObjectReader& required(std::string_view name, T& out) {
    return add(name, true, [&out](const JsonValue& v) { return read_into(v, out); });
  }
  // May be missing or null; both leave `out` empty.
  template <class T>
  ObjectReader& optional(std::string_view name, std::optional<T>& out) {
    out.reset();
    return add(name, false, [&out](const JsonValue& v) { return read_into(v, out); });
  }
  // May be missing, which keeps the value `out` already holds; null is refused unless T
  // takes it.
  template <class T>
  ObjectReader& defaulted(std::string_view name, T& out) {
    return add(name, false, [&out](const JsonValue& v) { return read_into(v, out); });
  }
  // A member read by a custom function.
  ObjectReader& custom(std::string_view name, bool is_required, ReadFn read) {
    return add(name, is_required, std::move(read));
  }

  Result<void> read(const JsonValue& value) const;

 private:
  struct Field {
    std::string name;
    bool required;
    ReadFn read;
  };
  ObjectReader& add(std::string_view name, bool is_required, ReadFn read) {
    fields_.push_back({std::string(name), is_required, std::move(read)});
    return *this;
  }

  std::string expected_;
  std::vector<Field> fields_;
};

// Parses a whole document and reads it as T.
template <class T>
Result<T> read_json(std::string_view bytes) {
  const JsonValue document = LK_TRY(parse_json(bytes));
  T out{};
  LK_TRY(read_into(document, out));
  return out;
}

}  // namespace larkspire::base
