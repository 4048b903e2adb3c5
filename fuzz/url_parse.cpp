// Parses arbitrary bytes as a URL; whatever parses must serialise to an href that parses
// back to the same href, alone and against a base, since the agent stores hrefs and
// re-parses them when it builds endpoints.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/url.h"

namespace {

void check_stable(const larkspire::base::Url& url) {
  auto again = larkspire::base::parse_url(url.href());
  if (!again) {
    std::fprintf(stderr, "href %s no longer parses: %s\n", url.href().c_str(),
                 again.error().message().c_str());
    std::abort();
  }
  if (again->href() != url.href()) {
    std::fprintf(stderr, "href %s re-parses as %s\n", url.href().c_str(), again->href().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto url = larkspire::base::parse_url(input);
  if (url) check_stable(*url);

  static const auto base =
      larkspire::base::parse_url("https://user:pass@api.example.com:8443/api/v1/x?q#f");
  if (base) {
    auto joined = larkspire::base::parse_url(input, *base);
    if (joined) check_stable(*joined);
  }
  return 0;
}
