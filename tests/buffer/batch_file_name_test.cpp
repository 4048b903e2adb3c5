/*
 * Fixes the text form of a batch's file name and the test that tells such names from other
 * directory entries. Names made by batch_file_name are also fed to is_pending_file_name, so the
 * two must agree.
 */
#include "buffer/batch_file_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace larkspire::buffer {
namespace {

constexpr const char* kKey = "5f0c7e3a-1b2d-4e4f-8a9b-0c1d2e3f4a5b";

TEST(BatchFileNameTest, PadsSequenceToTwentyDigits) {
  // Parsed from upper-case digits without hyphens, while the expected names carry the lower-case
  // hyphenated form: the name must not depend on how the key was spelled.
  const base::Uuid key = *base::Uuid::parse("5F0C7E3A1B2D4E4F8A9B0C1D2E3F4A5B");
  const struct {
    std::uint64_t sequence;
    std::string expected;
  } cases[] = {
      {0, std::string("00000000000000000000_") + kKey + ".json"},
      {42, std::string(18, '0') + "42_" + kKey + ".json"},
      {std::numeric_limits<std::uint64_t>::max(),
       std::string("18446744073709551615_") + kKey + ".json"},
  };
  for (const auto& c : cases) {
    const std::string name = batch_file_name(c.sequence, key);
    EXPECT_EQ(name, c.expected);
    EXPECT_EQ(name.size(), kBatchFileNameLength);
    EXPECT_TRUE(is_pending_file_name(name)) << name;
  }
}

TEST(BatchFileNameTest, ByteOrderIsSequenceOrder) {
  const base::Uuid key = *base::Uuid::parse(kKey);
  // Unpadded, "10" would sort before "9". With twenty digits, enough for the largest 64-bit value,
  // byte order equals numeric order.
  const std::vector<std::uint64_t> sequences = {
      0, 9, 10, 99, 100, 1'000'000'007, std::numeric_limits<std::uint64_t>::max()};
  std::vector<std::string> names;
  for (const auto sequence : sequences) names.push_back(batch_file_name(sequence, key));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(BatchFileNameTest, PendingMeansExactlyJsonAfterTheLastDot) {
  // A leading dot alone starts no extension: ".json" is refused, while "..json" has a dot left
  // over before its last one.
  const struct {
    const char* name;
    bool pending;
  } cases[] = {
      {"a.json", true},      {"sub.json", true},  {"..json", true},   {".hidden.json", true},
      {"a.json.tmp", false}, {"X.JSON", false},   {"a.Json", false},  {".json", false},
      {"json", false},       {"rejected", false}, {"a.jsonx", false}, {"a.", false},
      {"a.json.", false},    {"ajson", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_pending_file_name(c.name), c.pending) << c.name;
}

}  // namespace
}  // namespace larkspire::buffer
