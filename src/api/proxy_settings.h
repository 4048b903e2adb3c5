// Which proxy a request takes, decided from the standard proxy environment variables.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace larkspire::api {

// libcurl on its own honours only the lower-case http_proxy for plain HTTP, so the agent reads
// the variables itself once, when the client is built, and hands libcurl an explicit proxy per
// request. An empty text means "no proxy" / "no exclusions".
struct ProxySettings {
  std::string http_proxy;   // for http:// URLs
  std::string https_proxy;  // for https:// URLs
  std::string no_proxy;     // host list in libcurl's CURLOPT_NOPROXY syntax

  // Reads HTTPS_PROXY/https_proxy, http_proxy/HTTP_PROXY, ALL_PROXY/all_proxy and
  // NO_PROXY/no_proxy through `getenv` (the process environment by default); an empty value
  // counts as unset. Upper-case HTTP_PROXY is ignored when REQUEST_METHOD is set: under CGI
  // that variable comes from the client's "Proxy:" request header, not from the operator.
  using EnvLookup = std::function<const char*(const char*)>;
  static ProxySettings from_environment(const EnvLookup& getenv);
  static ProxySettings from_environment();

  // The proxy for a URL of this scheme ("http" or "https", lower case); empty for none.
  [[nodiscard]] const std::string& for_scheme(std::string_view scheme) const;
};

}  // namespace larkspire::api
