#include "config/unknown_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkspire::config {
namespace {

TEST(UnknownSettingsTest, OnlyUnknownLarkspireVariablesWithTheClosestWithinTwoEdits) {
  const struct {
    const char* name;
    const char* closest;  // "" when none is within two edits; nullptr when not reported
  } cases[] = {
      {"LARKSPIRE_COLLECTION_INTERVALL_SECONDS", "LARKSPIRE_COLLECTION_INTERVAL_SECONDS"},
      {"LARKSPIRE_BACKEND_UR", "LARKSPIRE_BACKEND_URL"},
      {"LARKSPIRE_BAKCEND_URL", "LARKSPIRE_BACKEND_URL"},  // a swap is two edits
      {"LARKSPIRE_LOGS", "LARKSPIRE_LOG"},
      {"LARKSPIRE_DIAGNOSTIX", "LARKSPIRE_DIAGNOSTICS"},
      {"LARKSPIRE_BACKEND", ""},          // four edits away
      {"LARKSPIRE_STATE_DIRECTORY", ""},  // six
      {"LARKSPIRE_", ""},
      {"LARKSPIRE_backend_url", ""},       // case counts
      {"LARKSPIRE_BACKEND_URL", nullptr},  // known
      {"LARKSPIRE_LOG", nullptr},          // known
      {"LARKSPIRE_COMMAND_PUBLIC_KEY", nullptr},
      {"larkspire_backend_url", nullptr},  // not a LARKSPIRE_ variable
      {"DEMO_BUILD_DIR", nullptr},
  };
  std::vector<std::string> names;
  std::vector<UnknownSetting> expected;
  for (const auto& c : cases) {
    names.emplace_back(c.name);
    if (c.closest == nullptr) continue;
    expected.push_back(
        {c.name, *c.closest == '\0' ? std::nullopt : std::optional<std::string>(c.closest)});
  }
  const std::vector<UnknownSetting> found = unknown_settings(names);
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].name, expected[i].name);
    EXPECT_EQ(found[i].closest, expected[i].closest) << found[i].name;
  }
}

}  // namespace
}  // namespace larkspire::config
