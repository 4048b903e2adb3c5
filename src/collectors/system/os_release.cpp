/*
 * Finds an os-release file under a root, reduces it to two optional strings and words them for
 * people. read_os_release() picks the file and hands its text to parse_os_release(), which cleans
 * the values with unquote(). distribution_name() and long_os_version() each read the file afresh,
 * as nothing is cached here, and operating_system_version() adds the last fallback on top.
 */
#include "collectors/system/os_release.h"

#include "base/utf8.h"
#include "collectors/system/text.h"
#include "sys/file_read.h"

namespace larkspire::collectors::system {
namespace {

constexpr std::size_t kMaxOsReleaseBytes = std::size_t{64} * 1024;

// Shell-like value: quotes removed, backslash escapes kept only where a shell would.
std::optional<std::string> unquote(std::string_view value) {
  if (value.empty()) return std::string();
  const char quote = value.front();
  if (quote == '\'' || quote == '"') {
    // A lone or unmatched quote gives nothing, so the caller skips the line and an earlier value
    // of the key survives.
    if (value.size() < 2 || value.back() != quote) return std::nullopt;
    value = value.substr(1, value.size() - 2);
    if (quote == '\'') return std::string(value);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Inside double quotes a\$b becomes a$b, while a\nb keeps its backslash because n is not in
      // the set.
      if (value[i] == '\\' && i + 1 < value.size() &&
          std::string_view("\"\\$`").find(value[i + 1]) != std::string_view::npos) {
        ++i;
      }
      out.push_back(value[i]);
    }
    return out;
  }
  return std::string(value);
}

}  // namespace

OsRelease parse_os_release(std::string_view text) {
  OsRelease release;
  while (!text.empty()) {
    const std::size_t eol = std::min(text.find('\n'), text.size());
    const std::string_view line = trim_ascii(text.substr(0, eol));
    text.remove_prefix(std::min(eol + 1, text.size()));
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    std::optional<std::string>* slot = nullptr;
    if (key == "NAME")
      slot = &release.name;
    else if (key == "VERSION_ID")
      slot = &release.version_id;
    if (slot == nullptr) continue;
    auto value = unquote(line.substr(eq + 1));
    if (!value) continue;
    // A later empty assignment clears an earlier value, so NAME=x followed by NAME= ends as
    // unknown.
    if (value->empty()) {
      slot->reset();
    } else {
      *slot = base::utf8_lossy(*value);
    }
  }
  return release;
}

std::string describe(const OsRelease& release) {
  std::string text = "Linux";
  if (release.version_id) {
    text += " (" + release.name.value_or("unknown") + " " + *release.version_id + ")";
  } else if (release.name) {
    text += " (" + *release.name + ")";
  }
  return text;
}

std::optional<OsRelease> read_os_release(std::string_view root) {
  sys::ReadBuffer buffer;
  const std::string base = root == "/" ? std::string() : std::string(root);
  for (const char* relative : {"/etc/os-release", "/usr/lib/os-release"}) {
    const std::string path = base + relative;
    if (auto text = sys::read_file(path.c_str(), buffer, kMaxOsReleaseBytes)) {
      // The first readable file decides alone, even if it lacks both keys; the second does not
      // fill gaps.
      return parse_os_release(*text);
    }
  }
  return std::nullopt;
}

std::optional<std::string> distribution_name(std::string_view root) {
  auto release = read_os_release(root);
  return release ? release->name : std::nullopt;
}

std::optional<std::string> long_os_version(std::string_view root) {
  auto release = read_os_release(root);
  if (!release) return std::nullopt;
  return describe(*release);
}

std::string operating_system_version(std::string_view root) {
  // A readable file with neither key still gives "Linux"; this fallback needs both reads to fail.
  return long_os_version(root).value_or("Unknown Linux");
}

}  // namespace larkspire::collectors::system
