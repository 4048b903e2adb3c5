/*
 * Checks the free-form JSON value: how it orders and replaces object members, how it classifies
 * numbers, and when two values are equal. Values are built in code and written with compact_json,
 * which makes order and number format visible as text. The last test reads that text back and
 * compares both the value and its second writing.
 */
#include "base/free_form.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/json_writer.h"
#include "support/free_form_values.h"

namespace larkspire::base {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

TEST(FreeFormTest, ObjectsKeepOneMemberPerNameInByteOrder) {
  // The name a is given twice and the later value stays. B, _, a and b sort by byte as 0x42, 0x5f,
  // 0x61 and 0x62, so upper case comes before lower case.
  FreeForm value = FreeForm::object({{"b", 1}, {"a", "first"}, {"B", true}, {"a", "last"}});
  value.set("\xC3\xA9", nullptr);  // above every ASCII name in byte order
  value.set("_", 2.5);
  // Replaces the 1 given at construction instead of adding a second b.
  value.set("b", FreeForm::array({1, "x"}));
  std::vector<std::string> names;
  for (const FreeFormMember& member : value.members()) names.push_back(member.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "_", "a", "b", "\xC3\xA9"}));
  EXPECT_EQ(compact_json(value),
            "{\"B\":true,\"_\":2.5,\"a\":\"last\",\"b\":[1,\"x\"],\"\xC3\xA9\":null}");
  EXPECT_EQ(value["a"], "last");
  EXPECT_TRUE(value["missing"].is_null());
  // An index past the end of the two items reads as null, like a missing name.
  EXPECT_TRUE(value["b"][7].is_null());
  EXPECT_EQ(value.find("missing"), nullptr);
  EXPECT_EQ(FreeForm(3).find("a"), nullptr) << "not an object";
}

TEST(FreeFormTest, IntegersKeepTheirSignednessAndCompareByValue) {
  const struct {
    FreeForm value;
    FreeForm::Kind kind;
    // A conversion gives a value only where the integer fits: 7 has both forms, -1 only the signed
    // one, kU64Max only the unsigned one. The double 1.0 converts to neither, although it is
    // whole.
    std::optional<std::int64_t> i64;
    std::optional<std::uint64_t> u64;
    const char* text;
  } cases[] = {
      {FreeForm(-1), FreeForm::Kind::kSigned, -1, std::nullopt, "-1"},
      {FreeForm(kI64Min), FreeForm::Kind::kSigned, kI64Min, std::nullopt, "-9223372036854775808"},
      {FreeForm(std::uint8_t{7}), FreeForm::Kind::kUnsigned, 7, 7, "7"},
      {FreeForm(kU64Max), FreeForm::Kind::kUnsigned, std::nullopt, kU64Max, "18446744073709551615"},
      {FreeForm(1.0), FreeForm::Kind::kDouble, std::nullopt, std::nullopt, "1.0"},
      {FreeForm("1"), FreeForm::Kind::kString, std::nullopt, std::nullopt, "\"1\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.kind(), c.kind) << c.text;
    EXPECT_EQ(c.value.to_i64(), c.i64) << c.text;
    EXPECT_EQ(c.value.to_u64(), c.u64) << c.text;
    EXPECT_EQ(compact_json(c.value), c.text);
  }
  // Equal exactly when written the same.
  EXPECT_EQ(FreeForm(5), FreeForm(5U));
  // The two share the same 64 bits in two's complement, so comparing raw bits would make them
  // equal.
  EXPECT_NE(FreeForm(-1), FreeForm(kU64Max));
  EXPECT_NE(FreeForm(1), FreeForm(1.0));
  EXPECT_NE(FreeForm(1), FreeForm("1"));
  EXPECT_NE(FreeForm(), FreeForm(false));
  EXPECT_EQ(FreeForm::object({{"n", 5}}), FreeForm::object({{"n", std::uint64_t{5}}}));
  EXPECT_NE(FreeForm::object(), FreeForm::array());
}

TEST(FreeFormTest, ReadBackFromItsTextItIsEqual) {
  FreeForm value = FreeForm::object(
      {{"items", FreeForm::array({FreeForm::object({{"pid", 1U}, {"cpu", 0.25}}), nullptr})},
       {"big", kU64Max},
       {"low", kI64Min},
       {"text", "tab\there \"q\""},
       {"empty", FreeForm::object()}});
  const std::string text = compact_json(value);
  EXPECT_EQ(support::free_form(text), value) << text;
  EXPECT_EQ(compact_json(support::free_form(text)), text);
}

}  // namespace
}  // namespace larkspire::base
