// How often the agent rewrites identity.json, watched from outside the process: every
// replacement is a rename onto the name, which inotify reports as IN_MOVED_TO.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/e2e_fixture.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;

// Renames onto identity.json and temporary files written, counted from the watch's queue.
struct IdentityWrites {
  int renames = 0;
  int temporaries = 0;
};

class DirectoryWatch {
 public:
  explicit DirectoryWatch(const std::filesystem::path& dir)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_Q_OVERFLOW),
              0);
  }
  ~DirectoryWatch() { ::close(fd_); }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  IdentityWrites drain() {
    IdentityWrites writes;
    alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        EXPECT_EQ(event->mask & IN_Q_OVERFLOW, 0U) << "events were lost";
        const std::string name = event->len > 0 ? event->name : "";
        if ((event->mask & IN_MOVED_TO) != 0 && name == "identity.json") ++writes.renames;
        if ((event->mask & IN_CLOSE_WRITE) != 0 && name == "identity.json.tmp") ++writes.temporaries;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return writes;
  }

 private:
  int fd_;
};

// 100 cycles whose only change is the sequence number: one write per 128 batches (the numbers
// are reserved a block ahead), one at the orderly end (the exact next number), and one for each
// real change (fresh identity, registration, first trusted key, the module list that the first
// configuration refresh brings). Polls and refreshes that change nothing write nothing.
TEST(IdentityWritesE2eTest, OnlyChangedStateIsWritten) {
  const std::string uptime = "[{\"key\":\"system.uptime\",\"is_enabled\":true}]";
  E2eFixture fx(uptime);
  fx.backend().set_default(
      "GET", "/api/v1/agent/configuration",
      support::ScriptedResponse(200, "{\"data\":{\"modules\":[{\"key\":\"system.uptime\","
                                     "\"is_enabled\":true},{\"key\":\"system.memory\","
                                     "\"is_enabled\":true}]}}"));
  std::filesystem::create_directories(fx.state_dir());
  DirectoryWatch watch(fx.state_dir());

  AgentProcess agent(fx.env({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "0"}}));
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  const auto accepted = [&agent] {
    const std::string out = agent.output_so_far();
    int n = 0;
    for (auto at = out.find("telemetry_batch_accepted"); at != std::string::npos;
         at = out.find("telemetry_batch_accepted", at + 1)) {
      ++n;
    }
    return n;
  };
  while (accepted() < 100) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << agent.output_so_far();
    std::this_thread::sleep_for(20ms);
  }
  agent.send_signal(SIGINT);
  const AgentExit exit = agent.wait(30s);
  ASSERT_EQ(exit.status, 0) << exit.err;

  const auto state = nlohmann::json::parse(read_file(fx.state_dir() / "identity.json"));
  const int batches = state["next_sequence"].get<int>();
  ASSERT_GE(batches, 100);
  EXPECT_EQ(state["enabled_modules"].size(), 2U);
  EXPECT_EQ(state["trusted_command_keys"].size(), 1U);
  const IdentityWrites writes = watch.drain();
  const int reservations = (batches + 127) / 128;
  EXPECT_EQ(writes.renames, 4 + reservations + 1) << exit.out;
  EXPECT_EQ(writes.temporaries, 4 + reservations + 1) << exit.out;
}

}  // namespace
}  // namespace larkspire::test
