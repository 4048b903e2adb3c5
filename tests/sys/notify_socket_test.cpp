#include "sys/notify_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/notify_listener.h"
#include "support/temp_dir.h"
#include "sys/process_id.h"

namespace larkspire::sys {
namespace {

using namespace std::chrono_literals;

TEST(NotifySocketTest, ReachesPathAndAbstractNames) {
  support::TempDir dir;
  for (const std::string& name : {(dir.path() / "notify").string(),
                                 "@larkspire-notify-test-" + std::to_string(own_pid())}) {
    support::NotifyListener listener(name);
    const auto socket = NotifySocket::open(name);
    ASSERT_TRUE(socket) << name << ": " << socket.error().message();
    ASSERT_TRUE(socket->send("READY=1")) << name;
    ASSERT_TRUE(listener.wait_for("READY=1", 5s)) << name;
    // The abstract address covers the name only: the listener bound exactly these bytes.
    EXPECT_EQ(listener.messages().size(), 1U) << name;
  }
}

TEST(NotifySocketTest, BadNamesAndUnreachablePeersAreErrorsNeverWaits) {
  support::TempDir dir;
  for (const std::string& bad : {std::string(), std::string("relative/path"), std::string("@"),
                                 std::string(200, '/')}) {
    EXPECT_FALSE(NotifySocket::open(bad)) << bad;
  }
  const auto missing = NotifySocket::open((dir.path() / "nobody").string());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->send("WATCHDOG=1"));

  // A peer that never reads: once its queue is full each send fails at once.
  support::NotifyListener idle((dir.path() / "idle").string());
  const auto socket = NotifySocket::open(idle.name());
  ASSERT_TRUE(socket);
  const auto start = std::chrono::steady_clock::now();
  int sent = 0;
  while (sent < 100000 && socket->send("WATCHDOG=1")) ++sent;
  EXPECT_LT(sent, 100000) << "the queue never filled";
  EXPECT_FALSE(socket->send("WATCHDOG=1"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Larger than any datagram the socket can carry.
  EXPECT_FALSE(socket->send(std::string(std::size_t{16} << 20, 'x')));
}

}  // namespace
}  // namespace larkspire::sys
