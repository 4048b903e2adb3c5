#include "sys/keep_alive.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace larkspire::sys {
namespace {

// Set and cleared by the owning thread only; other threads only compare the owner.
std::atomic<std::thread::id> g_owner{};
std::function<void()> g_ping;
std::chrono::milliseconds::rep g_slice_ms = 0;  // a plain number: no static constructor

bool on_owner_thread() {
  const std::thread::id owner = g_owner.load(std::memory_order_acquire);
  return owner != std::thread::id{} && owner == std::this_thread::get_id();
}

}  // namespace

KeepAliveHook::KeepAliveHook(std::function<void()> ping, std::chrono::milliseconds slice) {
  g_ping = std::move(ping);
  g_slice_ms = std::max(slice, std::chrono::milliseconds{1}).count();
  g_owner.store(std::this_thread::get_id(), std::memory_order_release);
}

KeepAliveHook::~KeepAliveHook() {
  g_owner.store(std::thread::id{}, std::memory_order_release);
  g_ping = nullptr;
}

void keep_alive() {
  if (on_owner_thread() && g_ping) g_ping();
}

std::chrono::milliseconds keep_alive_slice(std::chrono::milliseconds wait) {
  return on_owner_thread() ? std::min(wait, std::chrono::milliseconds{g_slice_ms}) : wait;
}

}  // namespace larkspire::sys
