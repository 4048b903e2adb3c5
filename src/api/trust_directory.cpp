/*
 * Decides whether a directory can serve as a hashed certificate store by looking at entry names
 * alone; no certificate is opened or parsed.
 */
#include "api/trust_directory.h"

#include <algorithm>
#include <string_view>

#include "sys/dir_list.h"

namespace larkspire::api {
namespace {

bool is_hashed_name(std::string_view name) {
  const auto dot = name.find('.');
  // Without a full stop `dot` is npos, which also differs from 8. The second test refuses
  // "5ad8a5d6.", since all_of would accept an empty counter.
  if (dot != 8 || dot + 1 == name.size()) {
    return false;
  }
  const std::string_view hash = name.substr(0, dot);
  const std::string_view counter = name.substr(dot + 1);
  return std::all_of(hash.begin(), hash.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
         std::all_of(counter.begin(), counter.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> hashed_trust_directory(const char* directory) {
  bool hashed = false;
  const auto listed = sys::for_each_entry(
      directory, [&](std::string_view name) { hashed = hashed || is_hashed_name(name); });
  // A directory that cannot be listed counts as one without hashed names.
  if (!listed || !hashed) {
    return std::nullopt;
  }
  return std::string(directory);
}

}  // namespace larkspire::api
