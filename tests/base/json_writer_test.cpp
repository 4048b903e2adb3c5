#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/free_form.h"
#include "base/utf8.h"

namespace larkspire::base {
namespace {

TEST(JsonWriterTest, DoublesUseShortestRoundTripForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {42.0, "42.0"},
      {0.1, "0.1"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {1.5e-7, "1.5e-7"},
      {12.300000190734863, "12.300000190734863"},
      {static_cast<double>(12.3F), "12.300000190734863"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {-2.5, "-2.5"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_double(out, c.value);
    EXPECT_EQ(out, c.text) << c.text;
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.value) << "reads back: " << out;
    }
  }
}

TEST(JsonWriterTest, StringsUseMinimalEscapes) {
  std::string out;
  append_json_string(out, std::string("a\"b\\c/\b\t\n\f\r\x01\x1f\x7f\xc3\xa9", 16));
  EXPECT_EQ(out, "\"a\\\"b\\\\c/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\"");
}

TEST(JsonWriterTest, IndentedLayoutWritesEmptyContainersInline) {
  std::string out;
  JsonWriter w(out, JsonWriter::Layout::kIndented);
  w.begin_object();
  w.key("a");
  w.null();
  w.key("list");
  w.begin_array();
  w.end_array();
  w.key("map");
  w.begin_object();
  w.end_object();
  w.key("items");
  w.begin_array();
  w.begin_object();
  w.key("x");
  w.u64(1);
  w.end_object();
  w.end_array();
  w.end_object();
  EXPECT_EQ(out,
            "{\n  \"a\": null,\n  \"list\": [],\n  \"map\": {},\n  \"items\": [\n    {\n"
            "      \"x\": 1\n    }\n  ]\n}");
}

TEST(JsonWriterTest, FreeFormObjectsAreWrittenInNameOrder) {
  FreeForm value = FreeForm::object();
  value.set("b", 1);
  value.set("a", FreeForm::array({-3, 2.0, "x", nullptr, true}));
  value.set("B", std::numeric_limits<std::uint64_t>::max());
  std::string out;
  JsonWriter w(out);
  w.value(value);
  EXPECT_EQ(out, "{\"B\":18446744073709551615,\"a\":[-3,2.0,\"x\",null,true],\"b\":1}");
}

TEST(JsonWriterTest, InvalidUtf8IsNeverWrittenRaw) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("n\xFFme");
  w.string("pro\xC3" "cess \xE2\x82 \"q\"");
  w.end_object();
  EXPECT_EQ(out, "{\"n\xEF\xBF\xBDme\":\"pro\xEF\xBF\xBD" "cess \xEF\xBF\xBD \\\"q\\\"\"}");
  EXPECT_TRUE(is_valid_utf8(out));
}

}  // namespace
}  // namespace larkspire::base
