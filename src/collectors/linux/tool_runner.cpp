#include "collectors/linux/tool_runner.h"

#include <algorithm>

#include "base/utf8.h"
#include "log/log.h"
#include "sys/child_process.h"
#include "sys/tool_lookup.h"

namespace larkspire::collectors::linux {
namespace {

// Generous for any listing or SMART document; more is a failed run, never a cut document.
constexpr std::size_t kMaxOutputBytes = std::size_t{16} << 20U;

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) {
    if (!text.empty()) text.push_back(' ');
    text.append(arg);
  }
  return text;
}

void log_run(bool unresponsive, const std::vector<std::string>& key) {
  const std::vector<std::string> args(key.begin() + 1, key.end());
  if (unresponsive) {
    log::warn(log::kCollectors, "tool_unresponsive",
              {{"path", key[0]}, {"arguments", joined(args)}});
  } else {
    log::info(log::kCollectors, "tool_reaped", {{"path", key[0]}, {"arguments", joined(args)}});
  }
}

}  // namespace

std::optional<std::string> ToolRunner::find(std::string_view program) const {
  return sys::find_in_search_path(program, search_path ? *search_path : sys::program_search_path());
}

std::optional<std::string> ToolRunner::run(std::string_view program,
                                           const std::vector<std::string>& args,
                                           const std::vector<int>& accepted) const {
  // A missing tool costs no process.
  const auto path = find(program);
  if (!path) return std::nullopt;
  sys::reap_abandoned_children();
  std::erase_if(*unresponsive, [](const auto& entry) {
    if (sys::is_abandoned(entry.second)) return false;
    log_run(false, entry.first);
    return true;
  });
  std::vector<std::string> key{*path};
  key.insert(key.end(), args.begin(), args.end());
  if (unresponsive->contains(key)) return std::nullopt;

  auto run = sys::run_child(
      *path, args,
      sys::ChildOptions{
          .timeout = timeout, .max_kept_bytes = kMaxOutputBytes, .capture_stderr = false});
  if (run && run->abandoned) {
    log_run(true, key);
    unresponsive->emplace(std::move(key), run->pid);
    return std::nullopt;
  }
  if (!run || run->timed_out || !run->exit_code || run->out_truncated) return std::nullopt;
  if (std::find(accepted.begin(), accepted.end(), *run->exit_code) == accepted.end()) {
    return std::nullopt;
  }
  if (!base::is_valid_utf8(run->out)) return std::nullopt;
  return std::move(run->out);
}

}  // namespace larkspire::collectors::linux
