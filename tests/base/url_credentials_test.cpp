#include "base/url_credentials.h"

#include <gtest/gtest.h>

namespace larkspire::base {
namespace {

TEST(UrlCredentialsTest, UserInformationOfEveryUrlInATextIsRedacted) {
  struct Case {
    const char* text;
    const char* redacted;
  };
  const Case cases[] = {
      {"Unsupported proxy scheme for 'foo://user:s3cret@proxy:3128'",
       "Unsupported proxy scheme for 'foo://***@proxy:3128'"},
      {"http://user:pa@ss@host/x and https://token@h2", "http://***@host/x and https://***@h2"},
      {"https://host/path@not-userinfo?q=a@b", "https://host/path@not-userinfo?q=a@b"},
      {"no url: a@b.example", "no url: a@b.example"},
      {"trailing ://", "trailing ://"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact_url_credentials(c.text), c.redacted) << c.text;
  }
}

}  // namespace
}  // namespace larkspire::base
