/*
 * Builds a text key from file stamps, so that a caller can tell whether the package state changed
 * by comparing two strings. package_state_key looks up the two programs first and then walks the
 * three path tables, with append_stamp writing the line for each path. The tables' order and the
 * sorted directory names keep the key the same from pass to pass while nothing on disk changes.
 */
#include "collectors/linux/package_state_key.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "sys/dir_list.h"
#include "sys/file_stamp.h"
#include "sys/rooted_path.h"

namespace larkspire::collectors::linux {
namespace {

// apt's inputs, and dnf's settings and rpm database (/var/lib/rpm is often a link into
// /usr/lib/sysimage, which stat follows).
constexpr std::array<std::string_view, 12> kFiles = {
    "/var/lib/dpkg/status",
    "/var/lib/dpkg/arch",
    "/var/lib/dpkg/updates",
    "/var/lib/apt/lists",
    "/var/lib/apt/extended_states",
    "/etc/apt/apt.conf",
    "/etc/apt/sources.list",
    "/etc/apt/preferences",
    "/var/lib/rpm",
    "/var/lib/rpm/rpmdb.sqlite",
    "/var/lib/rpm/Packages",
    "/etc/dnf/dnf.conf",
};

// Directories of small setting files that are edited in place.
constexpr std::array<std::string_view, 4> kDirectoriesWithEntries = {
    "/etc/apt/sources.list.d",
    "/etc/apt/preferences.d",
    "/etc/apt/apt.conf.d",
    "/etc/yum.repos.d",
};

// dnf's metadata caches: one folder per repository.
constexpr std::array<std::string_view, 2> kRepositoryCaches = {
    "/var/cache/dnf",
    "/var/cache/libdnf5",
};

void append_stamp(std::string& key, const std::string& path) {
  key.append(path);
  if (const auto stamp = sys::file_stamp(path.c_str())) {
    key.append(" ")
        .append(std::to_string(stamp->device))
        .append(":")
        .append(std::to_string(stamp->inode))
        .append(":")
        .append(std::to_string(stamp->size))
        .append(":")
        .append(std::to_string(stamp->modified_ns));
  } else {
    key.append(" -");
  }
  key.push_back('\n');
}

std::vector<std::string> sorted_entries(const std::string& directory) {
  // Names read before a read error still make a key; a later pass sees the rest.
  auto names = sys::list_directory(directory.c_str(), sys::OnReadError::kKeepWhatWasRead);
  // A directory that cannot be listed counts as empty.
  if (!names) return {};
  // Directory listings come in no promised order; unsorted, the same files could give different
  // keys.
  std::sort(names->begin(), names->end());
  return std::move(*names);
}

void append_program(std::string& key, const ToolRunner& tools, std::string_view name) {
  key.append(name).append(" in PATH: ");
  if (const auto path = tools.find(name)) {
    append_stamp(key, *path);
  } else {
    // Differs from any stamp line, so installing or removing the program changes the key.
    key.append("not found\n");
  }
}

}  // namespace

std::string package_state_key(const std::string& root, const ToolRunner& tools) {
  std::string key;
  append_program(key, tools, "apt-get");
  append_program(key, tools, "dnf");
  for (const std::string_view file : kFiles) append_stamp(key, sys::under_root(root, file));
  for (const std::string_view dir : kDirectoriesWithEntries) {
    const std::string path = sys::under_root(root, dir);
    append_stamp(key, path);
    for (const std::string& name : sorted_entries(path)) {
      append_stamp(key, std::string(path).append("/").append(name));
    }
  }
  for (const std::string_view cache : kRepositoryCaches) {
    const std::string path = sys::under_root(root, cache);
    for (const std::string& name : sorted_entries(path)) {
      // Only the index file inside the folder is stamped, not the cache directory itself. An entry
      // without that file still adds a line ending in "-", so its coming or going changes the key.
      append_stamp(key,
                   std::string(path).append("/").append(name).append("/repodata/repomd.xml"));
    }
  }
  return key;
}

}  // namespace larkspire::collectors::linux
