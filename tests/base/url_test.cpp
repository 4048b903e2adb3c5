#include "base/url.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "support/build_paths.h"
#include "support/result_matchers.h"

namespace larkspire::base {
namespace {

using nlohmann::json;
using support::FailsWith;
using support::IsOk;

// Conformance cases we do not meet, by input, with the reason.
const std::map<std::string, std::string>& excluded_cases() {
  static const std::map<std::string, std::string> kExcluded = {
      // U+2603 SNOWMAN is valid under UTS 46 but DISALLOWED under IDNA2008, whose
      // validity rules libidn2 applies to every non-ASCII label; there is no flag to relax
      // them, so the host is refused as an invalid international domain name.
      {"ftp://%e2%98%83", "libidn2 refuses the IDNA2008-disallowed symbol U+2603"},
      {"https://%e2%98%83", "libidn2 refuses the IDNA2008-disallowed symbol U+2603"},
  };
  return kExcluded;
}

std::string port_text(const Url& url) {
  return url.port() ? std::to_string(*url.port()) : std::string();
}

int failure_count() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

void check_case(const json& c) {
  const std::string input = c.at("input").get<std::string>();
  SCOPED_TRACE("input: " + input +
               (c.at("base").is_null() ? "" : "  base: " + c.at("base").get<std::string>()));
  Result<Url> parsed = [&]() -> Result<Url> {
    if (c.at("base").is_null()) return parse_url(input);
    auto base = parse_url(c.at("base").get<std::string>());
    if (!base) return fail("base does not parse: " + base.error().message());
    return parse_url(input, *base);
  }();
  if (c.value("failure", false)) {
    EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
    return;
  }
  if (!parsed) {
    ADD_FAILURE() << "failed with \"" << parsed.error().message() << "\", expected "
                  << c.at("href").get<std::string>();
    return;
  }
  const Url& url = *parsed;
  EXPECT_EQ(url.href(), c.at("href").get<std::string>());
  EXPECT_EQ(std::string(url.scheme()) + ":", c.at("protocol").get<std::string>());
  EXPECT_EQ(url.username(), c.at("username").get<std::string>());
  EXPECT_EQ(url.password(), c.at("password").get<std::string>());
  // The conformance "host" carries the port; host() leaves it out.
  const std::string port = port_text(url);
  EXPECT_EQ(std::string(url.host()) + (port.empty() ? "" : ":" + port),
            c.at("host").get<std::string>());
  EXPECT_EQ(url.hostname(), c.at("hostname").get<std::string>());
  EXPECT_EQ(port, c.at("port").get<std::string>());
  EXPECT_EQ(url.pathname(), c.at("pathname").get<std::string>());
  EXPECT_EQ(url.search(), c.at("search").get<std::string>());
  EXPECT_EQ(url.hash(), c.at("hash").get<std::string>());
  // What the agent stores is re-parsed later (endpoint joining), so it must be stable.
  auto again = parse_url(url.href());
  EXPECT_TRUE(again && again->href() == url.href()) << "href does not re-parse to itself";
}

void run_conformance(bool with_base) {
  std::ifstream in(support::test_data_dir() + "/url/urltestdata.json");
  ASSERT_TRUE(in.good()) << "conformance data missing";
  const json cases = json::parse(in, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(cases.is_array());
  int run = 0;
  int passed = 0;
  for (const json& c : cases) {
    if (!c.is_object() || c.at("base").is_null() == with_base) continue;
    if (excluded_cases().contains(c.at("input").get<std::string>())) continue;
    const int before = failure_count();
    check_case(c);
    ++run;
    if (failure_count() == before) ++passed;
  }
  EXPECT_GT(run, 300);
  std::printf("%s a base: %d of %d conformance cases pass\n", with_base ? "with" : "without",
              passed, run);
}

TEST(UrlConformance, CasesWithoutBase) { run_conformance(false); }
TEST(UrlConformance, CasesWithBase) { run_conformance(true); }

TEST(Url, FailureMessages) {
  const struct {
    const char* input;
    const char* message;
  } kCases[] = {
      {"", "relative URL without a base"},
      {"foo", "relative URL without a base"},
      {"/api/v1", "relative URL without a base"},
      {"http://", "empty host"},
      {"https://user@/x", "empty host"},
      {"http://:80/", "empty host"},
      {"http://example.com:65536/", "invalid port number"},
      {"http://example.com:99999999999999999999/", "invalid port number"},
      {"http://example.com:8a/", "invalid port number"},
      {"http://exa mple.com/", "invalid domain character"},
      {"http://ex%25ample.com/", "invalid domain character"},
      {"http://a<b/", "invalid domain character"},
      {"foo://a<b/", "invalid domain character"},
      {"http://\xC3\xBC%00.example/", "invalid domain character"},
      {"http://\xC3\xBC%3C.example/", "invalid domain character"},
      {"http://\xEF\xBC\x85.example/", "invalid domain character"},
      {"http://a>.\xC3\xBC.example/", "invalid domain character"},
      {"http://%ef%bf%bd/", "invalid international domain name"},
      {"http://a\u200D.example/", "invalid international domain name"},
      {"http://%C2%AD/", "invalid international domain name"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "invalid IPv4 address"},
      {"http://example.0x/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://[::1.2.3.04]/", "invalid IPv6 address"},
      {"https://[example.com]/", "invalid IPv6 address"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    EXPECT_THAT(url, FailsWith(c.message));
  }

  auto opaque_base = parse_url("mailto:ops@example.com");
  ASSERT_TRUE(opaque_base);
  auto relative = parse_url("agent/register", *opaque_base);
  EXPECT_THAT(relative, FailsWith("relative URL with a cannot-be-a-base base"));
}

TEST(Url, RefusesInputsAbove4GiBBeforeReadingThem) {
  constexpr std::uint64_t kSize = std::uint64_t{1} << 32U | 1U;
  if (kSize > std::numeric_limits<std::size_t>::max()) {
    GTEST_SKIP() << "a 32-bit process cannot address an input above 4 GiB";
  }
  // An inaccessible mapping: a parser that read or copied the input would crash.
  const auto size = static_cast<std::size_t>(kSize);
  void* region = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  auto url = parse_url(std::string_view(static_cast<const char*>(region), size));
  munmap(region, size);
  EXPECT_THAT(url, FailsWith("URLs more than 4 GB are not supported"));
}

TEST(Url, HostKindsAndNormalisedParts) {
  const struct {
    const char* input;
    HostKind kind;
    const char* host;
    int port;  // -1: none
    const char* href;
  } kCases[] = {
      {"HTTPS://Api.Example.COM:443", HostKind::kDomain, "api.example.com", -1,
       "https://api.example.com/"},
      {"https://api.example.com/api/v1/", HostKind::kDomain, "api.example.com", -1,
       "https://api.example.com/api/v1/"},
      {"http://LOCALHOST:8080/api", HostKind::kDomain, "localhost", 8080,
       "http://localhost:8080/api"},
      {"http://0x7f.1/", HostKind::kIpv4, "127.0.0.1", -1, "http://127.0.0.1/"},
      {"http://017700000001:81", HostKind::kIpv4, "127.0.0.1", 81, "http://127.0.0.1:81/"},
      {"http://[0:0::1]:8443/x", HostKind::kIpv6, "[::1]", 8443, "http://[::1]:8443/x"},
      {"http://[::ffff:127.0.0.1]/", HostKind::kIpv6, "[::ffff:7f00:1]", -1,
       "http://[::ffff:7f00:1]/"},
      {"http://b\xC3\xBC"
       "cher.example/",
       HostKind::kDomain, "xn--bcher-kva.example", -1, "http://xn--bcher-kva.example/"},
      // ">" followed by U+0338 normalises to U+226F, which is no forbidden character.
      {"http://a>\xCC\xB8.example/", HostKind::kDomain, "xn--a-pgo.example", -1,
       "http://xn--a-pgo.example/"},
      {"foo://Host%41:0/p", HostKind::kOpaque, "Host%41", 0, "foo://Host%41:0/p"},
      {"foo:///p", HostKind::kEmpty, "", -1, "foo:///p"},
      {"file://localhost/etc/hosts", HostKind::kEmpty, "", -1, "file:///etc/hosts"},
      {"mailto:ops@example.com", HostKind::kNone, "", -1, "mailto:ops@example.com"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    ASSERT_THAT(url, IsOk());
    EXPECT_EQ(url->host_kind(), c.kind);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port < 0
                               ? std::nullopt
                               : std::optional<std::uint16_t>(static_cast<std::uint16_t>(c.port)));
    EXPECT_EQ(url->href(), c.href);
  }
}

TEST(Url, JoinedUrlOwnsItsParts) {
  // A joined endpoint keeps its own copy of the base's parts.
  std::optional<Url> joined;
  {
    auto base = parse_url("https://u:p@api.example.com:8443/api/v1/?q#f");
    ASSERT_TRUE(base);
    auto url = parse_url("../v2/agent/register?x=1", *base);
    ASSERT_TRUE(url);
    joined = *url;
  }
  EXPECT_EQ(joined->href(), "https://u:p@api.example.com:8443/api/v2/agent/register?x=1");
  EXPECT_EQ(joined->search(), "?x=1");
  EXPECT_EQ(joined->hash(), "");
}

}  // namespace
}  // namespace larkspire::base
