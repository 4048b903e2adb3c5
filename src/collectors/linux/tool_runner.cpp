#include "collectors/linux/tool_runner.h"

#include <algorithm>

#include "base/utf8.h"
#include "sys/child_process.h"
#include "sys/tool_lookup.h"

namespace larkspire::collectors::linux {
namespace {

// Generous for any listing or SMART document; more is a failed run, never a cut document.
constexpr std::size_t kMaxOutputBytes = std::size_t{16} << 20U;

}  // namespace

std::optional<std::string> ToolRunner::find(std::string_view program) const {
  return sys::find_in_search_path(program, search_path ? *search_path : sys::program_search_path());
}

namespace {

// The standard output of a run that answered as the section needs it.
std::optional<std::string> answer(tl::expected<sys::ChildRun, sys::ChildFailure> run,
                                  const std::vector<int>& accepted) {
  if (!run || run->timed_out || !run->exit_code || run->out_truncated) return std::nullopt;
  if (std::find(accepted.begin(), accepted.end(), *run->exit_code) == accepted.end()) {
    return std::nullopt;
  }
  if (!base::is_valid_utf8(run->out)) return std::nullopt;
  return std::move(run->out);
}

}  // namespace

std::optional<std::string> ToolRunner::run(std::string_view program,
                                           const std::vector<std::string>& args,
                                           const std::vector<int>& accepted, Retry retry) const {
  // A missing tool costs no process.
  const auto path = find(program);
  if (!path) return std::nullopt;
  const bool backs_off = retry == Retry::kBackOff && backoff;
  if (backs_off && !backoff->may_start(*path, args)) return std::nullopt;
  auto run = sys::run_child(
      *path, args,
      sys::ChildOptions{
          .timeout = timeout, .max_kept_bytes = kMaxOutputBytes, .capture_stderr = false});
  std::optional<std::string> out = answer(std::move(run), accepted);
  if (backs_off) backoff->record(*path, args, out.has_value());
  return out;
}

}  // namespace larkspire::collectors::linux
