// The agent's immutable configuration, read once from LARKSPIRE_* environment variables.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"

namespace larkspire::config {

// Whole seconds; unsigned so every accepted value is representable.
using Seconds = std::chrono::duration<std::uint64_t>;

// As a signed duration, capped where nanoseconds would overflow (about 292 years).
inline std::chrono::seconds clamp_seconds(Seconds value) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  return std::chrono::seconds{static_cast<std::int64_t>(std::min(value.count(), kMax))};
}

inline constexpr std::string_view kDefaultBackendUrl = "https://api.larkspire.io/api/v1";
inline constexpr std::string_view kDefaultStateDir = "/var/lib/larkspire-agent";

// Looks up one variable's raw bytes; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

struct AgentConfig {
  base::Url backend_url;
  std::filesystem::path state_dir;
  Seconds collection_interval{30};
  Seconds request_timeout{15};
  std::optional<base::Url> update_manifest_url;
  std::optional<std::string> registration_code;
  std::uint64_t configuration_refresh_cycles = 10;
  std::uint64_t remote_action_poll_cycles = 1;
  std::uint64_t update_check_cycles = 120;
  std::uint64_t buffer_max_files = 10000;
  bool use_system_proxy = false;
  bool diagnostics = false;
  std::optional<std::string> update_public_key;
  std::optional<std::string> command_public_key;

  // Reads the process environment; the first invalid value (in a fixed order) fails.
  static base::Result<AgentConfig> from_env();
  static base::Result<AgentConfig> from_lookup(const EnvLookup& lookup);
};

// An unsigned decimal number, optionally with a leading "+"; `fallback` when unset.
base::Result<std::uint64_t> number(const EnvLookup& lookup, const char* name,
                                   std::uint64_t fallback);
// Exactly "true" or "false"; false when unset.
base::Result<bool> boolean(const EnvLookup& lookup, const char* name);
// An absolute URL that is https, or http on a loopback host.
base::Result<base::Url> validated_backend_url(std::string_view text);

}  // namespace larkspire::config
