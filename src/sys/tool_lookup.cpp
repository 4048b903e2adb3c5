/*
 * Finds programs by testing candidate paths in order and returning the first that qualifies; no
 * result is cached here, so each call looks at the disk again.
 */
#include "sys/tool_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "sys/env.h"
#include "sys/file_stamp.h"

namespace larkspire::sys {

std::optional<std::string> first_regular_file(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    // Not std::filesystem: a C++ library built with a 32-bit time_t cannot query a file dated
    // after 2038.
    const auto stamp = file_stamp(candidate.c_str());
    if (stamp && is_regular_file(*stamp)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> find_in_search_path(std::string_view name,
                                               std::string_view search_path) {
  if (name.empty()) return std::nullopt;
  // Returned unchecked, so a missing file shows up only when the caller tries to run it.
  if (name.find('/') != std::string_view::npos) return std::string(name);
  std::size_t start = 0;
  for (;;) {
    // After the last colon find gives npos, which min turns into the list's end: "/bin:/usr/bin"
    // yields [0,4) and then [5,13).
    const std::size_t end = std::min(search_path.find(':', start), search_path.size());
    const std::string_view dir = search_path.substr(start, end - start);
    std::string candidate =
        dir.empty() ? std::string(name) : std::string(dir).append("/").append(name);
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    // Tested after the candidate, so the last entry is tried too, even an empty one after a
    // trailing colon.
    if (end == search_path.size()) return std::nullopt;
    start = end + 1;
  }
}

std::string program_search_path() { return env_var("PATH").value_or("/bin:/usr/bin"); }

}  // namespace larkspire::sys
