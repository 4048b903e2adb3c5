/*
 * Pins the JSON parser's results and its exact error messages. Tables of short texts are fed to
 * parse_json: those it must reject, then numbers and strings it must accept. The parsed tree keeps
 * members in input order with repeats, and the original token of a number next to its conversions.
 * Nesting is bounded, and both sides of the bound are checked.
 */
#include "base/json_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "support/result_matchers.h"

namespace larkspire::base {
namespace {

using support::FailsWith;
using support::IsOk;

std::string nested(std::size_t depth, bool objects) {
  std::string text;
  // nested(2, true) gives {"a":{"a":1}}, and nested(2, false) gives [[1]].
  for (std::size_t i = 0; i < depth; ++i) {
    text += objects ? "{\"a\":" : "[";
  }
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) {
    text += objects ? "}" : "]";
  }
  return text;
}

TEST(JsonParserTest, RejectsMalformedInputWithItsMessage) {
  // The message depends on how far the text got. "tru" ends inside a literal and is an EOF, "nulx"
  // has a wrong letter, and "truex" is a whole value with something after it. A trailing surrogate
  // on its own counts as an invalid code point, while a leading one has its own message;
  // \xED\xA0\x80 is U+D800 written as UTF-8 bytes. 400 nines form a well-shaped integer but exceed
  // the range of a double.
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value"},
      {" \n\t\r", "EOF while parsing a value"},
      {"tru", "EOF while parsing a value"},
      {"-", "EOF while parsing a value"},
      {"1.", "EOF while parsing a value"},
      {"1e+", "EOF while parsing a value"},
      {"{\"a\":", "EOF while parsing a value"},
      {"[", "EOF while parsing a list"},
      {"[1,", "EOF while parsing a list"},
      {"[1", "EOF while parsing a list"},
      {"{", "EOF while parsing an object"},
      {"{\"a\"", "EOF while parsing an object"},
      {"{\"a\":1", "EOF while parsing an object"},
      {"\"abc", "EOF while parsing a string"},
      {"\"\\u12", "EOF while parsing a string"},
      {"\"\\ud800\\", "EOF while parsing a string"},
      {"{} x", "trailing characters"},
      {"1 2", "trailing characters"},
      {"{}{}", "trailing characters"},
      {"truex", "trailing characters"},
      {"x", "expected value"},
      {"+1", "expected value"},
      {".5", "expected value"},
      {"NaN", "expected value"},
      {"[,1]", "expected value"},
      {"nulx", "expected ident"},
      {"[1 2]", "expected `,` or `]`"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}`"},
      {"{\"a\" 1}", "expected `:`"},
      {"{1:2}", "key must be a string"},
      {"{\"a\":1,2:3}", "key must be a string"},
      {"[1,]", "trailing comma"},
      {"{\"a\":1,}", "trailing comma"},
      {"\"\\x\"", "invalid escape"},
      {"\"\\u12G4\"", "invalid escape"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\"tab\there\"", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\"\xFF\"", "invalid unicode code point"},
      {"\"\xC3\"", "invalid unicode code point"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point"},
      {"\"\\udc00\"", "invalid unicode code point"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape"},
      {"\"\\ud800x\"", "lone leading surrogate in hex escape"},
      {"01", "invalid number"},
      {"-a", "invalid number"},
      {"1.e5", "invalid number"},
      {"1ex", "invalid number"},
      {"1e400", "number out of range"},
      {"-1e400", "number out of range"},
      {"[" + std::string(400, '9') + "]", "number out of range"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    EXPECT_THAT(parsed, FailsWith(c.message)) << c.text;
  }
}

TEST(JsonParserTest, NestingIsLimitedTo127Levels) {
  for (const bool objects : {false, true}) {
    // 127 levels are the last accepted depth and 128 the first refused, for lists and objects
    // alike.
    EXPECT_TRUE(parse_json(nested(127, objects))) << objects;
    auto too_deep = parse_json(nested(128, objects));
    EXPECT_THAT(too_deep, FailsWith("recursion limit exceeded"));
  }
  // Far deeper input fails the same way without exhausting the stack.
  auto hostile = parse_json(std::string(1'000'000, '['));
  // The text is also unterminated; the depth error wins because the limit is reached long before
  // the end of input.
  EXPECT_THAT(hostile, FailsWith("recursion limit exceeded"));
}

TEST(JsonParserTest, KeepsMembersInInputOrderWithRepeatedNames) {
  auto parsed = parse_json(R"( {"b": 1, "a": [true, null, "x"], "b": {}} )");
  ASSERT_THAT(parsed, IsOk());
  const auto& members = parsed->members();
  ASSERT_EQ(members.size(), 3U);
  EXPECT_EQ(members[0].name, "b");
  EXPECT_EQ(members[1].name, "a");
  EXPECT_EQ(members[2].name, "b");
  // The second b holds its own value, the empty object; the repeat neither replaces the first b
  // nor is dropped.
  EXPECT_EQ(members[2].value.kind(), JsonValue::Kind::kObject);
  const auto& items = members[1].value.items();
  ASSERT_EQ(items.size(), 3U);
  EXPECT_TRUE(items[0].as_bool());
  EXPECT_TRUE(items[1].is_null());
  EXPECT_EQ(items[2].text(), "x");
}

TEST(JsonParserTest, NumbersKeepTheirTokenAndClassification) {
  const struct {
    const char* text;
    // True for a token without fraction or exponent, so 1e2 is not an integer although its value
    // is whole, and the 30-digit token is one. Too small a magnitude rounds to zero, as 1e-400
    // does, whereas 1e400 is an error in the rejection table.
    bool integer;
    double value;
  } cases[] = {
      {"0", true, 0.0},
      {"-0", true, 0.0},
      {"42", true, 42.0},
      {"18446744073709551615", true, 18446744073709551615.0},
      {"123456789012345678901234567890", true, 1.2345678901234568e29},
      {"1.0", false, 1.0},
      {"1e2", false, 100.0},
      {"-2.5E-3", false, -0.0025},
      {"1e-400", false, 0.0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->kind(), JsonValue::Kind::kNumber);
    EXPECT_EQ(parsed->text(), c.text);
    EXPECT_EQ(parsed->is_integer(), c.integer) << c.text;
    // The comparison treats 0.0 and -0.0 as equal, so the -0 row does not pin the sign.
    EXPECT_EQ(parsed->to_double(), c.value) << c.text;
  }
  EXPECT_EQ(parse_json("18446744073709551615")->to_u64(), UINT64_MAX);
  EXPECT_EQ(parse_json("-9223372036854775808")->to_i64(), INT64_MIN);
  // One above the unsigned 64-bit maximum still parses, but the conversion returns nothing instead
  // of wrapping to 0.
  EXPECT_FALSE(parse_json("18446744073709551616")->to_u64());
  EXPECT_FALSE(parse_json("1e2")->to_u64());
}

TEST(JsonParserTest, UnescapesStrings) {
  const struct {
    const char* text;
    std::string_view value;
  } cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("nul\u0000byte")", std::string_view("nul\0byte", 8)},
      {"\"raw caf\xC3\xA9\"", "raw caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(parsed->kind(), JsonValue::Kind::kString);
    EXPECT_EQ(parsed->text(), c.value) << c.text;
  }
}

}  // namespace
}  // namespace larkspire::base
