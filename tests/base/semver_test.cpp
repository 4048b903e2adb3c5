#include "base/semver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/build_paths.h"
#include "support/result_matchers.h"

namespace larkspire::base {
namespace {

using support::FailsWith;

SemVer version(std::string_view text) {
  auto parsed = SemVer::parse(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error().message();
  return parsed ? *parsed : SemVer::parse("0.0.0").value();
}

// One block list ("  name: |" followed by lines indented four spaces) of the public table.
std::vector<std::string> table_list(const std::string& name) {
  std::ifstream in(support::test_data_dir() + "/semver/tests.yaml");
  EXPECT_TRUE(in) << "missing semver/tests.yaml";
  std::vector<std::string> out;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (inside && line.rfind("    ", 0) == 0) {
      out.push_back(line.substr(4));
    } else if (inside) {
      break;
    } else if (line == "  " + name + ": |") {
      inside = true;
    }
  }
  EXPECT_FALSE(out.empty()) << name;
  return out;
}

TEST(SemVerTest, PublicTableValidVersionsParseAndKeepTheirTextInvalidOnesFail) {
  for (const std::string& text : table_list("valid")) {
    auto parsed = SemVer::parse(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
    EXPECT_EQ(parsed->to_string(), text);
  }
  for (const std::string& text : table_list("invalid")) {
    EXPECT_FALSE(SemVer::parse(text)) << text;
  }
  const SemVer max = version("99999999999999999999999.999999999999999999.99999999999999999");
  EXPECT_EQ(max.major(), "99999999999999999999999");
  for (const std::string& text : table_list("valid")) {
    EXPECT_LE(version(text), max) << text;
    EXPECT_GE(version(text), version("0.0.4")) << text;
  }
}

TEST(SemVerTest, RefusalsNameTheFault) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty text is not a version"},
      {"01.0.0", "the major version has a leading zero"},
      {"1.00.0", "the minor version has a leading zero"},
      {"1.0", "unexpected end of text after the minor version"},
      {"1..0", "unexpected character '.' at offset 2 where the minor version begins"},
      {"v1.0.2", "unexpected character 'v' at offset 0 where the major version begins"},
      {" 1.0.0", "unexpected character ' ' at offset 0 where the major version begins"},
      {"1.0.0 ", "unexpected character ' ' at offset 5 after the version"},
      {"1.0.0\n", "unexpected character byte 0x0a at offset 5 after the version"},
      {"1.0.0.0", "unexpected character '.' at offset 5 after the version"},
      {"1.0.0-01", "numeric pre-release identifier \"01\" has a leading zero"},
      {"1.0.0-rc.00", "numeric pre-release identifier \"00\" has a leading zero"},
      {"1.0.0-", "empty identifier at offset 6 in the pre-release"},
      {"1.0.0-a..b", "empty identifier at offset 8 in the pre-release"},
      {"1.0.0-a.", "empty identifier at offset 8 in the pre-release"},
      {"1.0.0+", "empty identifier at offset 6 in the build metadata"},
      {"1.0.0-+b", "empty identifier at offset 6 in the pre-release"},
      {"1.0.0+a+b", "unexpected character '+' at offset 7 in the build metadata"},
      {"1.0.0-a_b", "unexpected character '_' at offset 7 in the pre-release"},
      {"1.0.0-\xc3\xa9", "unexpected character byte 0xc3 at offset 6 in the pre-release"},
      {"1.0.0-a.\xc3\xa9", "unexpected character byte 0xc3 at offset 8 in the pre-release"},
      {"-1.0.0", "unexpected character '-' at offset 0 where the major version begins"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = SemVer::parse(text);
    EXPECT_THAT(parsed, FailsWith(message)) << text;
  }
}

TEST(SemVerTest, OrderOfPairs) {
  // lower, higher
  const std::pair<const char*, const char*> cases[] = {
      {"1.0.1-rc.9", "1.0.1-rc.10"},
      {"1.0.1-1", "1.0.1-alpha"},
      {"1.0.1-rc.1", "1.0.1"},
      {"1.0.1+build.9", "1.0.1+build.10"},
      {"1.0.1", "1.0.1+build.2"},
      {"1.0.1+7", "1.0.1+007"},
      {"1.0.1+7", "1.0.1+8"},
      {"1.0.1+008", "1.0.1+9"},
      {"1.0.1+9", "1.0.1+a"},
      {"1.0.1+a", "1.0.1+a.0"},
      {"1.0.1+B", "1.0.1+a"},
      {"1.0.1-rc.1+zzz", "1.0.1"},
      {"1.0.0", "1.0.1"},
      {"1.0.1", "1.0.2"},
      {"1.0.1", "1.1.0-rc.1"},
      {"1.9.0", "1.10.0"},
      {"9.0.0", "10.0.0"},
      {"1.0.0-a-b", "1.0.0-a0"},
      {"1.0.0-alpha.1", "1.0.0-alpha.0valid"},
      // Numbers of any length compare exactly, well past 64 bits.
      {"18446744073709551615.0.0", "18446744073709551616.0.0"},
      {"9999999999999999999999.0.0", "10000000000000000000000.0.0"},
      {"1.0.0-99999999999999999999998", "1.0.0-99999999999999999999999"},
      {"1.0.0+99999999999999999999999", "1.0.0+0100000000000000000000000"},
      {"1.0.0+0100000000000000000000000", "1.0.0+00100000000000000000000000"},
      // The SemVer 2.0.0 example chain, pairwise.
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
  };
  for (const auto& [low, high] : cases) {
    const SemVer a = version(low);
    const SemVer b = version(high);
    EXPECT_LT(a, b) << low << " < " << high;
    EXPECT_GT(b, a) << high << " > " << low;
    EXPECT_NE(a, b);
  }
  EXPECT_EQ(version("1.0.1+007"), version("1.0.1+007"));
  EXPECT_EQ(compare_precedence(version("1.0.1+007"), version("1.0.1+7")),
            std::weak_ordering::equivalent);
  EXPECT_EQ(compare_precedence(version("1.0.1"), version("1.0.1+build.2")),
            std::weak_ordering::equivalent);
  EXPECT_EQ(compare_precedence(version("1.0.1-rc.9"), version("1.0.1-rc.10+x")),
            std::weak_ordering::less);
}

// The public table's "sorted" list checked pair by pair. By SemVer 2.0.0 precedence it has
// exactly one mistake: "1.0.0-alpha.0valid" before "1.0.0-alpha.1", though a numeric
// identifier ranks below an alphanumeric one. Our full order, which ranks build metadata
// too, further puts five versions without build metadata below their twins with it.
TEST(SemVerTest, PublicSortedListHasOnePrecedenceErrorAndFiveBuildMetadataDifferences) {
  const std::vector<std::string> sorted = table_list("sorted");
  std::vector<std::pair<std::string, std::string>> precedence_inversions;
  std::vector<std::pair<std::string, std::string>> full_inversions;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    for (std::size_t j = i + 1; j < sorted.size(); ++j) {
      const SemVer earlier = version(sorted[i]);
      const SemVer later = version(sorted[j]);
      if (std::is_gt(compare_precedence(earlier, later))) {
        precedence_inversions.emplace_back(sorted[i], sorted[j]);
      }
      if (earlier > later) {
        full_inversions.emplace_back(sorted[i], sorted[j]);
      }
    }
  }
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(precedence_inversions, (Pairs{{"1.0.0-alpha.0valid", "1.0.0-alpha.1"}}));
  EXPECT_EQ(full_inversions,
            (Pairs{{"1.0.0-alpha+beta", "1.0.0-alpha"},
                   {"1.0.0-alpha.0valid", "1.0.0-alpha.1"},
                   {"1.0.0+0.build.1-rc.10000aaa-kk-0.1", "1.0.0"},
                   {"1.1.2+meta-valid", "1.1.2+meta"},
                   {"1.2.3----RC-SNAPSHOT.12.9.1--.12+788", "1.2.3----RC-SNAPSHOT.12.9.1--.12"},
                   {"2.0.0+build.1848", "2.0.0"}}));
}

}  // namespace
}  // namespace larkspire::base
