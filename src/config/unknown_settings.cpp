/*
 * Finds environment variables that carry the agent's prefix but match no name in a fixed list, and
 * logs a warning for each. warn_unknown_settings() sorts and deduplicates the names before
 * unknown_settings() filters them. That function measures each leftover name against the whole
 * list with edit_distance() and attaches the nearest one if it is close enough.
 */
#include "config/unknown_settings.h"

#include <algorithm>
#include <numeric>

#include "log/log.h"
#include "sys/env.h"

namespace larkspire::config {

const std::vector<std::string_view>& known_setting_names() {
  static const std::vector<std::string_view> names{
      "LARKSPIRE_BACKEND_URL",
      "LARKSPIRE_STATE_DIR",
      "LARKSPIRE_COLLECTION_INTERVAL_SECONDS",
      "LARKSPIRE_REQUEST_TIMEOUT_SECONDS",
      "LARKSPIRE_UPDATE_MANIFEST_URL",
      "LARKSPIRE_REGISTRATION_CODE",
      "LARKSPIRE_CONFIGURATION_REFRESH_CYCLES",
      "LARKSPIRE_REMOTE_ACTION_POLL_CYCLES",
      "LARKSPIRE_UPDATE_CHECK_CYCLES",
      "LARKSPIRE_BUFFER_MAX_FILES",
      "LARKSPIRE_USE_SYSTEM_PROXY",
      "LARKSPIRE_DIAGNOSTICS",
      "LARKSPIRE_UPDATE_PUBLIC_KEY",
      "LARKSPIRE_COMMAND_PUBLIC_KEY",
      "LARKSPIRE_LOG",
  };
  return names;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the classic table at a time.
  std::vector<std::size_t> row(b.size() + 1);
  // Row 0: building the first j characters of b from nothing takes j inserts.
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // row[j] is still the previous row's value, row[j - 1] already this row's, and diagonal the
      // previous row's at j - 1, saved before it was overwritten. They stand for delete, insert,
      // and replace or match.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<UnknownSetting> unknown_settings(const std::vector<std::string>& names) {
  constexpr std::string_view kPrefix = "LARKSPIRE_";
  constexpr std::size_t kMaxEdits = 2;
  const auto& known = known_setting_names();
  std::vector<UnknownSetting> unknown;
  for (const std::string& name : names) {
    if (name.substr(0, kPrefix.size()) != kPrefix) continue;
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    UnknownSetting setting{name, std::nullopt};
    // Starts one past the limit, so only distances up to 2 are taken: LARKSPIRE_LOGS is one edit
    // from LARKSPIRE_LOG and gets it as closest.
    std::size_t best = kMaxEdits + 1;
    for (const std::string_view candidate : known) {
      // The first of equally close names wins, in the order above.
      if (const std::size_t edits = edit_distance(name, candidate); edits < best) {
        best = edits;
        setting.closest = std::string(candidate);
      }
    }
    unknown.push_back(std::move(setting));
  }
  return unknown;
}

void warn_unknown_settings() {
  // In name order: the environment's own order is whatever the parent built.
  std::vector<std::string> names = sys::env_names("LARKSPIRE_");
  std::sort(names.begin(), names.end());
  // unique() drops only adjacent repeats, so it relies on the sort.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const UnknownSetting& setting : unknown_settings(names)) {
    if (setting.closest) {
      log::warn(log::kAgent, "unknown_setting",
                {{"variable", setting.name}, {"closest_known", *setting.closest}});
    } else {
      log::warn(log::kAgent, "unknown_setting", {{"variable", setting.name}});
    }
  }
}

}  // namespace larkspire::config
