#include "config/redacted_url.h"

#include <gtest/gtest.h>

#include "base/url.h"

namespace larkspire::config {
namespace {

TEST(RedactedUrlTest, HidesUserAndPasswordOnly) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://api.example.com/api/v1", "https://api.example.com/api/v1"},
      {"https://user:secret@api.example.com/api/v1", "https://***:***@api.example.com/api/v1"},
      {"https://user@api.example.com:8443/x", "https://***@api.example.com:8443/x"},
      {"https://:secret@api.example.com/", "https://:***@api.example.com/"},
      {"https://u%40x:p%3Aw@host/a@b?c=d@e", "https://***:***@host/a@b?c=d@e"},
      {"https://host/a@b", "https://host/a@b"},
  };
  for (const auto& c : cases) {
    const auto url = base::parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(redacted_url(*url), c.shown) << c.url;
  }
}

}  // namespace
}  // namespace larkspire::config
