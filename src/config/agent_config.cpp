/*
 * Builds the agent's settings from a lookup function, which from_env binds to the process
 * environment. Each variable is fetched as text and, where needed, parsed as a number, a boolean
 * or a URL. An absent variable takes its default or stays empty, whereas a malformed number,
 * boolean or URL ends the whole construction with an error. Text that is not UTF-8 is treated as
 * absent, except for the state directory, which is taken as raw bytes.
 */
#include "config/agent_config.h"

#include <limits>

#include "base/utf8.h"
#include "sys/env.h"

namespace larkspire::config {
namespace {

// A variable whose bytes are not UTF-8 counts as unset.
std::optional<std::string> text_var(const EnvLookup& lookup, const char* name) {
  auto value = lookup(name);
  if (value && !base::is_valid_utf8(*value)) {
    return std::nullopt;
  }
  return value;
}

// Takes decimal digits with one optional leading '+'. A minus sign, white space or a lone '+' is
// an invalid digit, and an empty text has an error of its own.
base::Result<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.empty()) {
    return base::fail("cannot parse integer from empty string");
  }
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) {
      return base::fail("invalid digit found in string");
    }
  }
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return base::fail("invalid digit found in string");
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test comes before the multiplication, so the sum below cannot wrap. The maximum is
    // 18446744073709551615: after 1844674407370955161 a digit of 5 still passes, since (kMax - 5)
    // / 10 is that same number, but a 6 lowers the limit by one and fails.
    if (value > (kMax - digit) / 10) {
      return base::fail("number too large to fit in target type");
    }
    value = value * 10 + digit;
  }
  return value;
}

bool is_loopback(const base::Url& url) {
  switch (url.host_kind()) {
    case base::HostKind::kDomain:
      return url.host() == "localhost";
    case base::HostKind::kIpv4:
      return url.host().substr(0, 4) == "127.";
    case base::HostKind::kIpv6:
      return url.host() == "[::1]";
    default:
      return false;
  }
}

}  // namespace

// The fallback is for an absent variable only; one set to an empty string reaches the parser and
// fails. The context puts the variable's name into the error.
base::Result<std::uint64_t> number(const EnvLookup& lookup, const char* name,
                                   std::uint64_t fallback) {
  const auto value = text_var(lookup, name);
  if (!value) {
    return fallback;
  }
  return parse_unsigned(*value).context(std::string("invalid numeric value for ") + name);
}

// Unset means false. The match is exact, so "TRUE", "1" and an empty string are errors.
base::Result<bool> boolean(const EnvLookup& lookup, const char* name) {
  const auto value = text_var(lookup, name);
  if (!value || *value == "false") {
    return false;
  }
  if (*value == "true") {
    return true;
  }
  return base::fail(base::Error("provided string was not `true` or `false`")
                        .context(std::string("invalid boolean value for ") + name));
}

// https is accepted for every host and http for loopback hosts only; other schemes are refused.
// The backend and the update manifest both go through this rule.
base::Result<base::Url> validated_backend_url(std::string_view text) {
  base::Url url = LK_TRY(base::parse_url(text).context("invalid URL: " + std::string(text)));
  if (url.scheme() == "https") {
    return url;
  }
  if (url.scheme() == "http") {
    if (is_loopback(url)) {
      return url;
    }
    return base::fail("unencrypted HTTP is only allowed for loopback development endpoints");
  }
  return base::fail("Larkspire only supports HTTP or HTTPS endpoints");
}

base::Result<AgentConfig> AgentConfig::from_lookup(const EnvLookup& lookup) {
  // Read strictly in this order: with several bad values, the earliest one is reported.
  const auto backend = text_var(lookup, "LARKSPIRE_BACKEND_URL");
  // The built-in default passes through the same validation as a configured address.
  base::Url backend_url =
      LK_TRY(validated_backend_url(backend ? std::string_view(*backend) : kDefaultBackendUrl));
  // Any byte string is a path; only absence selects the default.
  const auto state_dir = lookup("LARKSPIRE_STATE_DIR");
  const auto interval = LK_TRY(number(lookup, "LARKSPIRE_COLLECTION_INTERVAL_SECONDS", 30));
  const auto timeout = LK_TRY(number(lookup, "LARKSPIRE_REQUEST_TIMEOUT_SECONDS", 15));
  std::optional<base::Url> manifest_url;
  // Without the variable the manifest URL stays empty; no default takes its place.
  if (const auto manifest = text_var(lookup, "LARKSPIRE_UPDATE_MANIFEST_URL")) {
    manifest_url = LK_TRY(validated_backend_url(*manifest));
  }
  auto registration_code = text_var(lookup, "LARKSPIRE_REGISTRATION_CODE");
  const auto refresh = LK_TRY(number(lookup, "LARKSPIRE_CONFIGURATION_REFRESH_CYCLES", 10));
  const auto poll = LK_TRY(number(lookup, "LARKSPIRE_REMOTE_ACTION_POLL_CYCLES", 1));
  const auto update = LK_TRY(number(lookup, "LARKSPIRE_UPDATE_CHECK_CYCLES", 120));
  const auto max_files = LK_TRY(number(lookup, "LARKSPIRE_BUFFER_MAX_FILES", 10000));
  const bool use_system_proxy = LK_TRY(boolean(lookup, "LARKSPIRE_USE_SYSTEM_PROXY"));
  const bool diagnostics = LK_TRY(boolean(lookup, "LARKSPIRE_DIAGNOSTICS"));
  // All checks that can report an error are done by now. The two keys are looked up last, and one
  // that is not UTF-8 is left empty.
  return AgentConfig{
      .backend_url = std::move(backend_url),
      .state_dir = state_dir ? std::filesystem::path(*state_dir)
                             : std::filesystem::path(kDefaultStateDir),
      .collection_interval = Seconds{interval},
      .request_timeout = Seconds{timeout},
      .update_manifest_url = std::move(manifest_url),
      .registration_code = std::move(registration_code),
      .configuration_refresh_cycles = refresh,
      .remote_action_poll_cycles = poll,
      .update_check_cycles = update,
      .buffer_max_files = max_files,
      .use_system_proxy = use_system_proxy,
      .diagnostics = diagnostics,
      .update_public_key = text_var(lookup, "LARKSPIRE_UPDATE_PUBLIC_KEY"),
      .command_public_key = text_var(lookup, "LARKSPIRE_COMMAND_PUBLIC_KEY"),
  };
}

// Nothing is cached, so each call reads the environment again.
base::Result<AgentConfig> AgentConfig::from_env() {
  return from_lookup([](const char* name) { return sys::env_var(name); });
}

}  // namespace larkspire::config
