// Bounded waits for calls that might block for good (an open of a FIFO without a writer), so
// a test reports the hang instead of hanging itself.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <type_traits>

namespace larkspire::support {

// Opens `path` for writing and closes it again if it is a FIFO: a reader blocked in its
// open then returns and reads end of file. Anything else is left alone.
void release_fifo(const std::filesystem::path& path);

// Runs `call` on its own thread. Its result when it returns within `limit`; otherwise
// `release` is called to unblock it, the call is awaited, and nothing is returned.
template <typename Call>
std::optional<std::invoke_result_t<Call>> finishes_within(std::chrono::milliseconds limit,
                                                          Call call,
                                                          const std::function<void()>& release) {
  auto pending = std::async(std::launch::async, std::move(call));
  if (pending.wait_for(limit) == std::future_status::ready) return pending.get();
  release();
  (void)pending.get();
  return std::nullopt;
}

}  // namespace larkspire::support
