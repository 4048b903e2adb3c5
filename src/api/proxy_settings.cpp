/*
 * Picks one proxy per URL scheme from a set of environment variables. The variable for a scheme is
 * tried first, then the catch-all fills whichever scheme is still empty. The answers are copied
 * into strings, so later changes to the environment do not reach them.
 */
#include "api/proxy_settings.h"

#include <cstdlib>
#include <initializer_list>

namespace larkspire::api {
namespace {

std::string first_set(const ProxySettings::EnvLookup& getenv,
                      std::initializer_list<const char*> names) {
  // The order of `names` is the priority. With HTTPS_PROXY="" and https_proxy="p:3128" the empty
  // one is skipped and "p:3128" is returned.
  for (const char* name : names) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') {
      return value;
    }
  }
  return {};
}

}  // namespace

ProxySettings ProxySettings::from_environment(const EnvLookup& getenv) {
  const bool under_cgi = !first_set(getenv, {"REQUEST_METHOD"}).empty();
  ProxySettings settings;
  settings.https_proxy = first_set(getenv, {"HTTPS_PROXY", "https_proxy"});
  // Lower case wins here, the reverse of the other pairs.
  settings.http_proxy = under_cgi ? first_set(getenv, {"http_proxy"})
                                  : first_set(getenv, {"http_proxy", "HTTP_PROXY"});
  const std::string all_proxy = first_set(getenv, {"ALL_PROXY", "all_proxy"});
  if (settings.https_proxy.empty()) {
    settings.https_proxy = all_proxy;
  }
  if (settings.http_proxy.empty()) {
    settings.http_proxy = all_proxy;
  }
  settings.no_proxy = first_set(getenv, {"NO_PROXY", "no_proxy"});
  return settings;
}

ProxySettings ProxySettings::from_environment() {
  return from_environment([](const char* name) { return std::getenv(name); });
}

const std::string& ProxySettings::for_scheme(std::string_view scheme) const {
  // Static, because the function returns a reference that must outlive the call.
  static const std::string kNone;
  if (scheme == "https") {
    return https_proxy;
  }
  if (scheme == "http") {
    return http_proxy;
  }
  return kNone;
}

}  // namespace larkspire::api
