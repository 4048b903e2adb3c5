/*
 * Checks reading JSON text into C++ types: scalars, optionals, lists, maps, free-form values and
 * structs. read_error turns a read into a string, empty on success, so a test can compare the
 * message and then look at the stored value. The two structs show how a type takes part: a
 * read_into overload names its members to an ObjectReader, and Record nests a list of Inner.
 * Faults in the syntax and in the types come back through the same result.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/free_form_values.h"

namespace larkspire::base {
namespace {

// Reads `text` as T and returns the error message, or "" on success.
template <class T>
std::string read_error(std::string_view text, T* out = nullptr) {
  auto result = read_json<T>(text);
  if (!result) {
    return result.error().message();
  }
  // Reached just on success, so a failed read leaves the caller's value as it was; callers that
  // want only the message pass no pointer.
  if (out != nullptr) {
    *out = *result;
  }
  return "";
}

TEST(JsonReadTest, ScalarsRefuseOtherTypesAndRanges) {
  EXPECT_EQ(read_error<std::string>("5"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_error<std::string>("-5"), "invalid type: integer `-5`, expected a string");
  EXPECT_EQ(read_error<std::string>("1.5"),
            "invalid type: floating point `1.5`, expected a string");
  EXPECT_EQ(read_error<std::string>("null"), "invalid type: null, expected a string");
  EXPECT_EQ(read_error<std::string>("[]"), "invalid type: sequence, expected a string");
  EXPECT_EQ(read_error<std::string>("{}"), "invalid type: map, expected a string");
  EXPECT_EQ(read_error<bool>("\"true\""), "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(read_error<std::uint64_t>("true"), "invalid type: boolean `true`, expected u64");
  EXPECT_EQ(read_error<std::uint64_t>("1.0"), "invalid type: floating point `1.0`, expected u64");
  EXPECT_EQ(read_error<std::uint64_t>("1.5"), "invalid type: floating point `1.5`, expected u64");
  // The message shows the number as converted, not the token: 1e2 appears as 100.0.
  EXPECT_EQ(read_error<std::uint64_t>("1e2"), "invalid type: floating point `100.0`, expected u64");
  // A negative integer has the right type but the wrong range, hence "invalid value". 2^64, in the
  // next check, is reported as floating point and so as an invalid type.
  EXPECT_EQ(read_error<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_error<std::uint64_t>("18446744073709551616"),
            "invalid type: floating point `1.8446744073709552e+19`, expected u64");
  EXPECT_EQ(read_error<std::uint64_t>("null"), "invalid type: null, expected u64");
  EXPECT_EQ(read_error<std::uint8_t>("300"), "invalid value: integer `300`, expected u8");
  EXPECT_EQ(read_error<std::uint8_t>("256"), "invalid value: integer `256`, expected u8");
  EXPECT_EQ(read_error<std::uint8_t>("-1"), "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(read_error<double>("null"), "invalid type: null, expected f64");
  EXPECT_EQ(read_error<double>("\"1.5\""), "invalid type: string \"1.5\", expected f64");
  EXPECT_EQ(read_error<Uuid>("5"), "invalid type: integer `5`, expected a UUID string");
  // Starting rfind at position 0 tests for a prefix; the detail after it is left open.
  EXPECT_EQ(read_error<Uuid>("\"nope\"").rfind("UUID parsing failed: ", 0), 0U);
  EXPECT_EQ(read_error<Timestamp>("null"),
            "invalid type: null, expected an RFC 3339 formatted date and time string");
  EXPECT_NE(read_error<Timestamp>("\"2026-01-02\""), "");
  EXPECT_EQ(read_error<std::vector<std::string>>("{}"), "invalid type: map, expected a sequence");
  EXPECT_EQ(read_error<std::vector<std::string>>("[\"a\", 1]"),
            "invalid type: integer `1`, expected a string");
}

TEST(JsonReadTest, ScalarsReadTheirValues) {
  std::uint64_t u64 = 0;
  EXPECT_EQ(read_error<std::uint64_t>("18446744073709551615", &u64), "");
  EXPECT_EQ(u64, UINT64_MAX);
  std::uint8_t u8 = 0;
  EXPECT_EQ(read_error<std::uint8_t>("255", &u8), "");
  EXPECT_EQ(u8, 255);
  double f64 = 0.0;
  EXPECT_EQ(read_error<double>("42", &f64), "");
  EXPECT_EQ(f64, 42.0);
  EXPECT_EQ(read_error<double>("-0.0", &f64), "");
  // -0.0 == 0.0 holds, so the sign bit has to be looked at separately.
  EXPECT_TRUE(f64 == 0.0 && std::signbit(f64));
  Uuid uuid;
  // Braces and upper case are accepted on input; to_string gives the plain lower-case form.
  EXPECT_EQ(read_error<Uuid>("\"{67E55044-10B1-426F-9247-BB680E5FE0C8}\"", &uuid), "");
  EXPECT_EQ(uuid.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  Timestamp t;
  // A space may stand in for the T, and the offset is applied: 05:04:05 at +02:00 is 03:04:05 in
  // UTC.
  EXPECT_EQ(read_error<Timestamp>("\"2026-01-02 05:04:05+02:00\"", &t), "");
  EXPECT_EQ(format_rfc3339(t), "2026-01-02T03:04:05Z");
  // Starts filled, so that null is seen to clear it.
  std::optional<std::string> absent = "x";
  EXPECT_EQ(read_error<std::optional<std::string>>("null", &absent), "");
  EXPECT_FALSE(absent);
}

TEST(JsonReadTest, StringMapsTakeOnlyStringsAndKeepTheLastRepeat) {
  using Labels = std::map<std::string, std::string>;
  Labels map;
  // T is deduced from the pointer, so no template argument is needed.
  EXPECT_EQ(read_error(R"({"z":"1","a":"2","z":"3"})", &map), "");
  EXPECT_EQ(map, (Labels{{"a", "2"}, {"z", "3"}}));
  EXPECT_EQ(read_error<Labels>(R"({"a":1})"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_error<Labels>("null"), "invalid type: null, expected a map");
}

TEST(JsonReadTest, FreeFormKeepsEveryMemberAndLastRepeatWins) {
  FreeForm value;
  EXPECT_EQ(read_error(R"({"b":1,"a":{"n":[-2,18446744073709551615,1.5,1e2,
                          123456789012345678901234,"s",null,true]},"b":2})",
                       &value),
            "");
  ASSERT_EQ(value.members().size(), 2U);
  EXPECT_EQ(value.members()[0].name, "a") << "members in name order";
  EXPECT_EQ(value["b"], 2);
  const auto& n = value["a"]["n"];
  ASSERT_EQ(n.size(), 8U);
  using Kind = FreeForm::Kind;
  EXPECT_TRUE(n[0].kind() == Kind::kSigned && n[0] == -2);
  EXPECT_TRUE(n[1].kind() == Kind::kUnsigned && n[1] == UINT64_MAX);
  EXPECT_TRUE(n[2].kind() == Kind::kDouble && n[2] == 1.5);
  EXPECT_TRUE(n[3].kind() == Kind::kDouble && n[3] == 100.0);
  // This number is above the unsigned 64-bit maximum, so it is kept as a double and rounded.
  EXPECT_TRUE(n[4].kind() == Kind::kDouble && n[4] == 1.2345678901234568e23);
  EXPECT_EQ(n[5], "s");
  EXPECT_TRUE(n[6].is_null());
  EXPECT_EQ(n[7], true);
}

struct Inner {
  std::string name;
};

Result<void> read_into(const JsonValue& value, Inner& out) {
  // Members not named here, such as deep in a text below, are skipped, but a missing name is a
  // fault.
  return ObjectReader("struct Inner").required("name", out.name).read(value);
}

struct Record {
  std::string id;
  // Not zero, so that a default left in place can be told from a value set to zero.
  std::uint64_t count = 7;
  std::optional<std::string> note;
  std::vector<Inner> inner;
};

Result<void> read_into(const JsonValue& value, Record& out) {
  // count may be left out but not be null, while note may be null. The order of these calls does
  // not decide which fault is reported: {"count":"x"} fails on count although id is named first
  // and is missing.
  return ObjectReader("struct Record")
      .required("id", out.id)
      .defaulted("count", out.count)
      .optional("note", out.note)
      .required("inner", out.inner)
      .read(value);
}

TEST(JsonReadTest, ObjectReaderReportsTheFirstFaultInInputOrder) {
  // Faults surface as the members are met, and missing ones only at the end of the object. A null
  // first id therefore fails before its repeat is reached. The last text lacks its closing brace
  // and gives the parser's message although both required members are there.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"[]", "invalid type: sequence, expected struct Record"},
      {"null", "invalid type: null, expected struct Record"},
      {R"({"inner":[]})", "missing field `id`"},
      {R"({"id":"a"})", "missing field `inner`"},
      // A type fault before the end wins over the missing member.
      {R"({"count":"x"})", "invalid type: string \"x\", expected u64"},
      {R"({"id":"a","inner":[],"id":"b"})", "duplicate field `id`"},
      {R"({"id":null,"id":"b"})", "invalid type: null, expected a string"},
      {R"({"id":"a","inner":[],"count":null})", "invalid type: null, expected u64"},
      {R"({"id":"a","inner":[{"other":1}]})", "missing field `name`"},
      {R"({"id":"a","inner":[{"name":"x","name":"y"}]})", "duplicate field `name`"},
      {R"({"id":"a","inner":[], "x":1)", "EOF while parsing an object"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error<Record>(c.text), c.message) << c.text;
  }
}

TEST(JsonReadTest, ObjectReaderIgnoresUnknownMembersAndFillsDefaults) {
  Record record;
  // The unknown x occurs twice without a duplicate fault, and the id inside deep does not touch
  // the outer one.
  EXPECT_EQ(read_error(R"({"x":[1,{"y":null}],"id":"a","x":"again","note":null,
                          "inner":[{"name":"n","deep":{"id":5}}]})",
                       &record),
            "");
  EXPECT_EQ(record.id, "a");
  EXPECT_EQ(record.count, 7U);
  EXPECT_FALSE(record.note);
  ASSERT_EQ(record.inner.size(), 1U);
  EXPECT_EQ(record.inner[0].name, "n");

  // The same record is reused, so count and note are seen to change from 7 and empty to the given
  // values.
  EXPECT_EQ(read_error(R"({"id":"a","count":3,"note":"n","inner":[]})", &record), "");
  EXPECT_EQ(record.count, 3U);
  EXPECT_EQ(record.note, "n");
}

}  // namespace
}  // namespace larkspire::base
