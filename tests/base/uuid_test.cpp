/*
 * Checks which spellings Uuid::parse accepts, by printing each result back with to_string, and
 * which bits v4_from_bytes overwrites.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

namespace larkspire::base {
namespace {

TEST(UuidTest, ReadsTheFourFormsInEitherCase) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const char* text :
       {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    auto parsed = Uuid::parse(text);
    // Stops the test here on a failed parse, since the next line dereferences the result.
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->to_string(), canonical);
  }
}

TEST(UuidTest, RejectsOtherTexts) {
  // The last text has the right 36 characters and 32 hex digits; only its hyphens are misplaced.
  for (const char* text :
       {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044x10b1-426f-9247-bb680e5fe0c8",
        "67e55044-10b1-426f-9247-bb680e5fe0cg", "[67e55044-10b1-426f-9247-bb680e5fe0c8]",
        "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "67e5504410b1-426f-9247-bb680e5fe0c8-"}) {
    EXPECT_FALSE(Uuid::parse(text)) << text;
  }
}

TEST(UuidTest, Version4SetsVersionAndVariantBits) {
  std::array<std::uint8_t, 16> ones;
  // With every bit set, only cleared bits show: byte 6 goes from FF to 4F, byte 8 from FF to BF.
  ones.fill(0xFF);
  EXPECT_EQ(Uuid::v4_from_bytes(ones).to_string(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

}  // namespace
}  // namespace larkspire::base
