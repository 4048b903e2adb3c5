/*
 * Checks how proxy settings are picked from environment variables, with a map standing in for the
 * process environment so that the outcome does not depend on the machine running the test. Each
 * table row goes through read, which passes a lookup callback to ProxySettings::from_environment.
 * The settings that come back are then compared with the row.
 */
#include "api/proxy_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace larkspire::api {
namespace {

ProxySettings read(const std::map<std::string, std::string>& environment) {
  // An absent name gives null and a present one a pointer into the map's own string, so an unset
  // variable and an empty one arrive as different answers. The map outlives the call, which keeps
  // the pointers valid.
  return ProxySettings::from_environment([&](const char* name) -> const char* {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  });
}

TEST(ProxySettingsTest, ChoosesTheVariableForEachScheme) {
  // An empty expectation means no proxy. The CGI rows exist because a CGI server passes a
  // request's Proxy header on as HTTP_PROXY; with REQUEST_METHOD set, just the lower-case name
  // counts.
  const struct {
    const char* label;
    std::map<std::string, std::string> environment;
    const char* http;
    const char* https;
    const char* no_proxy;
  } cases[] = {
      {"nothing set", {}, "", "", ""},
      {"upper-case HTTP_PROXY counts too", {{"HTTP_PROXY", "http://up:1"}}, "http://up:1", "", ""},
      {"lower-case http_proxy first",
       {{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}},
       "http://low:1",
       "",
       ""},
      {"HTTPS_PROXY first",
       {{"HTTPS_PROXY", "http://up:2"}, {"https_proxy", "http://low:2"}},
       "",
       "http://up:2",
       ""},
      {"lower-case https_proxy", {{"https_proxy", "http://low:2"}}, "", "http://low:2", ""},
      {"ALL_PROXY covers both schemes",
       {{"ALL_PROXY", "socks5://all:3"}},
       "socks5://all:3",
       "socks5://all:3",
       ""},
      {"lower-case all_proxy", {{"all_proxy", "http://all:3"}}, "http://all:3", "http://all:3", ""},
      {"a scheme's own variable wins over ALL_PROXY",
       {{"ALL_PROXY", "http://all:3"}, {"HTTPS_PROXY", "http://s:2"}},
       "http://all:3",
       "http://s:2",
       ""},
      {"an empty value is unset",
       {{"http_proxy", ""},
        {"HTTP_PROXY", "http://up:1"},
        {"HTTPS_PROXY", ""},
        {"ALL_PROXY", "http://all:3"}},
       "http://up:1",
       "http://all:3",
       ""},
      {"HTTP_PROXY is ignored under CGI",
       {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://injected:1"}},
       "",
       "",
       ""},
      {"lower-case http_proxy still applies under CGI",
       {{"REQUEST_METHOD", "GET"}, {"http_proxy", "http://low:1"}},
       "http://low:1",
       "",
       ""},
      {"NO_PROXY first",
       {{"NO_PROXY", "a.example"}, {"no_proxy", "b.example"}},
       "",
       "",
       "a.example"},
      {"lower-case no_proxy", {{"no_proxy", "127.0.0.1,localhost"}}, "", "", "127.0.0.1,localhost"},
  };
  for (const auto& c : cases) {
    const ProxySettings settings = read(c.environment);
    EXPECT_EQ(settings.for_scheme("http"), c.http) << c.label;
    EXPECT_EQ(settings.for_scheme("https"), c.https) << c.label;
    EXPECT_EQ(settings.no_proxy, c.no_proxy) << c.label;
    // A scheme outside http and https gets no proxy, even in the rows that set ALL_PROXY.
    EXPECT_EQ(settings.for_scheme("ftp"), "") << c.label;
  }
}

}  // namespace
}  // namespace larkspire::api
