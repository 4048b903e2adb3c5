// The distribution's own description of itself, from the os-release files under a root:
// <root>/etc/os-release, or <root>/usr/lib/os-release when the first cannot be read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace larkspire::collectors::system {

struct OsRelease {
  std::optional<std::string> name;        // NAME
  std::optional<std::string> version_id;  // VERSION_ID
};

// KEY=value lines; values may be single- or double-quoted (with backslash escapes in double
// quotes); comments and malformed lines are skipped; the last assignment wins. Invalid
// UTF-8 becomes U+FFFD. An empty value counts as unknown.
OsRelease parse_os_release(std::string_view text);

// "Linux", then " (NAME VERSION_ID)", " (unknown VERSION_ID)" or " (NAME)" as far as known.
std::string describe(const OsRelease& release);

// Nothing when neither file can be read.
std::optional<OsRelease> read_os_release(std::string_view root = "/");

// The distribution name (NAME); registration sends "Linux" when this is empty.
std::optional<std::string> distribution_name(std::string_view root = "/");

// The long description (see describe); nothing when no os-release file can be read.
std::optional<std::string> long_os_version(std::string_view root = "/");

// The long description, or "Unknown Linux" when there is none.
std::string operating_system_version(std::string_view root = "/");

}  // namespace larkspire::collectors::system
