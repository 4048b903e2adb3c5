/*
 * Converts parsed JSON into C++ values and reports mismatches in uniform wording. The scalar
 * overloads check the kind first, then convert, and the integer ones share one range-checked
 * helper. `ObjectReader::read` matches an object's members to the declared fields and calls the
 * reader stored with each match, which is how nested records are reached. `to_free_form` takes the
 * other route, copying a whole tree without expecting any particular shape.
 */
#include "base/json_read.h"

#include "base/json_writer.h"

namespace larkspire::base {
namespace {

// Integer forms are tried before the double so that large values print exactly. An integer beyond
// both 64-bit ranges is described as floating point.
std::string number_text(const JsonValue& value) {
  if (const auto u = value.to_u64()) {
    return "integer `" + std::to_string(*u) + "`";
  }
  if (const auto i = value.to_i64()) {
    return "integer `" + std::to_string(*i) + "`";
  }
  std::string out = "floating point `";
  append_json_double(out, value.to_double());
  out += "`";
  return out;
}

// Reads an unsigned integer no larger than `max`; `name` is the type in messages ("u8").
Result<std::uint64_t> read_unsigned(const JsonValue& value, std::uint64_t max,
                                    std::string_view name) {
  if (value.kind() != JsonValue::Kind::kNumber) {
    return fail(invalid_type(value, name));
  }
  if (const auto u = value.to_u64()) {
    // With `max` 255, the token `300` gives "invalid value: integer `300`, expected u8".
    if (*u > max) {
      return fail("invalid value: integer `" + std::to_string(*u) + "`, expected " +
                  std::string(name));
    }
    return *u;
  }
  // Reached by tokens that `to_u64` refused, so an integer found here carries a minus sign. Zero
  // is accepted; `-5` is an invalid value, not an invalid type.
  if (const auto i = value.to_i64()) {
    if (*i == 0) {  // "-0"
      return 0;
    }
    return fail("invalid value: integer `" + std::to_string(*i) + "`, expected " +
                std::string(name));
  }
  // Numbers with a fraction or exponent end up here, as do integers too long for 64 bits, so even
  // `1.0` is refused as a floating point value.
  return fail(invalid_type(value, name));
}

}  // namespace

std::string describe_json(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBool:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::kNumber:
      return number_text(value);
    case JsonValue::Kind::kString: {
      std::string out = "string ";
      append_json_string(out, value.text());
      return out;
    }
    case JsonValue::Kind::kArray:
      return "sequence";
    case JsonValue::Kind::kObject:
      return "map";
  }
  // The cases above all return; this covers a kind outside the enumerators listed.
  return "null";
}

Error invalid_type(const JsonValue& value, std::string_view expected) {
  return Error("invalid type: " + describe_json(value) + ", expected " + std::string(expected));
}

Result<void> read_into(const JsonValue& value, std::string& out) {
  if (value.kind() != JsonValue::Kind::kString) {
    return fail(invalid_type(value, "a string"));
  }
  // Assigned after the kind check, so a refused value leaves `out` as it was. The other scalar
  // overloads keep to the same order.
  out = value.text();
  return {};
}

Result<void> read_into(const JsonValue& value, bool& out) {
  if (value.kind() != JsonValue::Kind::kBool) {
    return fail(invalid_type(value, "a boolean"));
  }
  out = value.as_bool();
  return {};
}

Result<void> read_into(const JsonValue& value, std::uint64_t& out) {
  out = LK_TRY(read_unsigned(value, UINT64_MAX, "u64"));
  return {};
}

Result<void> read_into(const JsonValue& value, std::uint8_t& out) {
  // The cast loses nothing, because `read_unsigned` has already refused anything above 255.
  out = static_cast<std::uint8_t>(LK_TRY(read_unsigned(value, UINT8_MAX, "u8")));
  return {};
}

Result<void> read_into(const JsonValue& value, double& out) {
  if (value.kind() != JsonValue::Kind::kNumber) {
    return fail(invalid_type(value, "f64"));
  }
  out = value.to_double();
  return {};
}

Result<void> read_into(const JsonValue& value, Uuid& out) {
  if (value.kind() != JsonValue::Kind::kString) {
    return fail(invalid_type(value, "a UUID string"));
  }
  auto parsed = Uuid::parse(value.text());
  if (!parsed) {
    return fail("UUID parsing failed: " + parsed.error().message());
  }
  out = *parsed;
  return {};
}

Result<void> read_into(const JsonValue& value, Timestamp& out) {
  if (value.kind() != JsonValue::Kind::kString) {
    return fail(invalid_type(value, "an RFC 3339 formatted date and time string"));
  }
  out = LK_TRY(parse_rfc3339(value.text()));
  return {};
}

Result<void> read_into(const JsonValue& value, std::map<std::string, std::string>& out) {
  if (value.kind() != JsonValue::Kind::kObject) {
    return fail(invalid_type(value, "a map"));
  }
  // Collected in a local map so that a bad member halfway through leaves `out` untouched.
  std::map<std::string, std::string> map;
  for (const JsonMember& member : value.members()) {
    std::string text;
    LK_TRY(read_into(member.value, text));
    // Overwrites an earlier entry; a plain `insert` would keep the first value of a repeated name.
    map.insert_or_assign(member.name, std::move(text));
  }
  out = std::move(map);
  return {};
}

Result<void> read_into(const JsonValue& value, FreeForm& out) {
  out = to_free_form(value);
  return {};
}

FreeForm to_free_form(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kNull:
      return nullptr;
    case JsonValue::Kind::kBool:
      return value.as_bool();
    case JsonValue::Kind::kNumber:
      // Signed is tried first here, unlike in the message helper, so 5 is held as signed and the
      // unsigned kind is left for values above the int64 maximum. An integer too large for both
      // becomes a double and may lose digits.
      if (const auto i = value.to_i64()) {
        return *i;
      }
      if (const auto u = value.to_u64()) {
        return *u;
      }
      return value.to_double();
    case JsonValue::Kind::kString:
      return value.text();
    case JsonValue::Kind::kArray: {
      FreeForm array = FreeForm::array();
      array.items().reserve(value.items().size());
      for (const JsonValue& item : value.items()) {
        // Recurses once per nesting level, so stack use follows the depth of the tree; for parsed
        // input that is bounded by the parser's depth limit.
        array.push_back(to_free_form(item));
      }
      return array;
    }
    case JsonValue::Kind::kObject: {
      std::vector<FreeFormMember> members;
      members.reserve(value.members().size());
      for (const JsonMember& member : value.members()) {
        members.push_back({member.name, to_free_form(member.value)});
      }
      // Members are passed on in input order, which is what lets the last value of a repeated name
      // win.
      return FreeForm::object(std::move(members));
    }
  }
  return nullptr;
}

Result<void> ObjectReader::read(const JsonValue& value) const {
  if (value.kind() != JsonValue::Kind::kObject) {
    return fail(invalid_type(value, expected_));
  }
  // Runs parallel to `fields_`. It is local, so the same reader can be applied to several values
  // without carrying over what was seen.
  std::vector<bool> seen(fields_.size(), false);
  for (const JsonMember& member : value.members()) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].name != member.name) {
        continue;
      }
      // Tested before the field's reader runs, so a repeat cannot overwrite the target. The first
      // value has already been stored, though: after any failure here the targets may be partly
      // filled.
      if (seen[i]) {
        return fail("duplicate field `" + fields_[i].name + "`");
      }
      seen[i] = true;
      LK_TRY(fields_[i].read(member.value));
      // Stops at the first declaration with this name; a second field declared under the same name
      // would not be filled.
      break;
    }
  }
  // Runs after the members, so a faulty member is reported ahead of a missing one.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].required && !seen[i]) {
      return fail("missing field `" + fields_[i].name + "`");
    }
  }
  return {};
}

}  // namespace larkspire::base
