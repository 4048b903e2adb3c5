/*
 * Compares the device and inode that fstat reports for a descriptor with the pair parsed from a
 * text; the one-argument form fetches that text from the environment and hands it on.
 */
#include "sys/journal_stream.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <optional>

#include "sys/env.h"

namespace larkspire::sys {
namespace {

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no sign and no blanks; an empty text fails.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Digits must fill the whole text: "8:12:3" is split at its first colon, and "12:3" is then
  // refused because parsing stops at the second.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

bool is_journal_stream(int fd, std::string_view journal_stream) {
  const std::size_t colon = journal_stream.find(':');
  if (colon == std::string_view::npos) return false;
  const auto device = decimal(journal_stream.substr(0, colon));
  const auto inode = decimal(journal_stream.substr(colon + 1));
  if (!device || !inode) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  return static_cast<std::uint64_t>(info.st_dev) == *device &&
         static_cast<std::uint64_t>(info.st_ino) == *inode;
}

bool is_journal_stream(int fd) {
  const auto value = env_var("JOURNAL_STREAM");
  return value && is_journal_stream(fd, *value);
}

}  // namespace larkspire::sys
