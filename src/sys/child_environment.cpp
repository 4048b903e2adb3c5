/*
 * Builds the filtered environment block for child processes and holds one process-wide copy of it,
 * which stays unchanged once made.
 */
#include "sys/child_environment.h"

#include <algorithm>
#include <memory>

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace larkspire::sys {
namespace {

bool withheld(std::string_view entry) {
  // Without a '=', find gives npos and the whole entry counts as the name. Names must match in
  // full: "WATCHDOG_PID2=1" is kept.
  const std::string_view name = entry.substr(0, entry.find('='));
  return std::find(kWithheldFromChildren.begin(), kWithheldFromChildren.end(), name) !=
         kWithheldFromChildren.end();
}

// Written once by the main thread before any other thread starts, read-only afterwards.
std::unique_ptr<const ChildEnvironment> g_fixed;

}  // namespace

ChildEnvironment::ChildEnvironment(const char* const* entries) {
  for (const char* const* entry = entries; entry != nullptr && *entry != nullptr; ++entry) {
    if (!withheld(*entry)) entries_.emplace_back(*entry);
  }
  // Pointers are taken only once entries_ is complete, since its growth can move the strings.
  pointers_.reserve(entries_.size() + 1);
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

void fix_child_environment() {
  // A second call keeps the first copy, so pointers already handed out stay valid.
  if (g_fixed == nullptr) g_fixed = std::make_unique<const ChildEnvironment>(environ);
}

const ChildEnvironment* fixed_child_environment() { return g_fixed.get(); }

}  // namespace larkspire::sys
