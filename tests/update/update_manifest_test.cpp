/*
 * Checks how JSON text becomes an UpdateManifest through base::read_json. One test compares the
 * whole struct after a successful read, the other pairs malformed documents with the exact error
 * text. Reading judges only structure and types: a URL with a space in it passes, and so does a
 * digest that is not hex.
 */
#include "update/update_manifest.h"

#include <gtest/gtest.h>

#include <utility>

#include "base/json_read.h"
#include "support/result_matchers.h"

namespace larkspire::update {
namespace {

using support::FailsWith;
using support::IsOk;

TEST(UpdateManifestTest, BareObjectIsReadWithTextsUnchangedAndUnknownMembersIgnored) {
  // Inside the raw literal, \n is a JSON escape of two characters; after reading it is the one
  // newline byte that the expected struct holds.
  auto manifest = base::read_json<UpdateManifest>(
      R"({"channel":"stable","version":"1.0.2+b.007","url":"https://example.com/a b",)"
      R"("sha256":" AB\n","signature":"c2ln","extra":{"x":[1]}})");
  ASSERT_THAT(manifest, IsOk());
  EXPECT_EQ(*manifest, (UpdateManifest{.version = "1.0.2+b.007",
                                       .url = "https://example.com/a b",
                                       .sha256 = " AB\n",
                                       .signature = "c2ln"}));
  // JSON escapes are decoded; nothing else is.
  auto escaped = base::read_json<UpdateManifest>(
      R"({"version":"1.0.2","url":"https:\/\/example.com\/\u00e9","sha256":"","signature":""})");
  ASSERT_THAT(escaped, IsOk());
  EXPECT_EQ(escaped->url, "https://example.com/\xc3\xa9");
}

TEST(UpdateManifestTest, StrictReadingRefuses) {
  // The first row wraps the fields in "data". That member is unknown and so skipped, which leaves
  // the outer object without a version.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"data":{"version":"1.0.2","url":"https://x","sha256":"s","signature":"t"}})",
       "missing field `version`"},
      {R"({"version":"1.0.2","url":"https://x","sha256":"s"})", "missing field `signature`"},
      {R"({"version":1,"url":"https://x","sha256":"s","signature":"t"})",
       "invalid type: integer `1`, expected a string"},
      {R"({"version":"1.0.2","url":null,"sha256":"s","signature":"t"})",
       "invalid type: null, expected a string"},
      {R"({"version":"1.0.2","version":"1.0.3","url":"https://x","sha256":"s","signature":"t"})",
       "duplicate field `version`"},
      {R"(["1.0.2"])", "invalid type: sequence, expected struct UpdateManifest"},
  };
  for (const auto& [json, message] : cases) {
    auto manifest = base::read_json<UpdateManifest>(json);
    EXPECT_THAT(manifest, FailsWith(message)) << json;
  }
}

}  // namespace
}  // namespace larkspire::update
