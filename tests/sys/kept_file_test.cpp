#include "sys/kept_file.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "support/files.h"
#include "support/temp_dir.h"
#include "sys/owned_fd.h"

namespace larkspire::sys {
namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() - 1 || *end != '\n') return {};
  return value;
}

TEST(KeptFileTest, OneDescriptorReadFromItsStartEachTime) {
  support::TempDir dir;
  const auto path = dir.path() / "counter";
  support::write_file(path, "1234567\n");
  KeptFile file(path.string());
  ReadBuffer buffer(4);
  EXPECT_EQ(support::descriptors_under(dir.path()), 0);

  EXPECT_EQ(file.read(buffer).value(), "1234567\n");
  EXPECT_TRUE(file.opened_by_last_read());
  // Rewritten in place, shorter, then longer than the buffer has grown to: only the new text.
  support::write_file(path, "9\n");
  EXPECT_EQ(file.read(buffer).value(), "9\n");
  const std::string big(10000, 'x');
  support::write_file(path, big);
  EXPECT_EQ(file.read(buffer).value(), big);
  EXPECT_FALSE(file.opened_by_last_read());
  EXPECT_EQ(support::descriptors_under(dir.path()), 1);
  // Too large is a failed read: the descriptor is dropped and the next read opens the path.
  EXPECT_FALSE(file.read(buffer, 9999));
  EXPECT_EQ(support::descriptors_under(dir.path()), 0);
  EXPECT_EQ(file.read(buffer).value(), big);
  EXPECT_TRUE(file.opened_by_last_read());
}

TEST(KeptFileTest, AFailedReadOpensThePathAgain) {
  support::TempDir dir;
  const auto path = dir.path() / "later";
  KeptFile file(path.string());
  ReadBuffer buffer;

  const auto missing = file.read(buffer);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

  // A directory opens but cannot be read: the descriptor is dropped, not kept.
  std::filesystem::create_directory(path);
  EXPECT_FALSE(file.read(buffer));
  EXPECT_EQ(support::descriptors_under(dir.path()), 0);

  std::filesystem::remove(path);
  support::write_file(path, "42\n");
  EXPECT_EQ(file.read(buffer).value(), "42\n");
  EXPECT_TRUE(file.opened_by_last_read());
  EXPECT_EQ(file.read(buffer).value(), "42\n");
  EXPECT_FALSE(file.opened_by_last_read());
}

// A kernel counter ("N\n") read twice through one descriptor shows the kernel's value each time.
TEST(KeptFileTest, ALiveCounterIsReadAnew) {
  const char* counter = "/sys/class/net/lo/statistics/tx_packets";
  if (::access(counter, R_OK) != 0) GTEST_SKIP() << "no readable " << counter << " here";
  KeptFile file(counter);
  ReadBuffer buffer;
  const auto before = number(file.read(buffer).value());
  ASSERT_TRUE(before);

  const OwnedFd sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(sender.open());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);  // discard: nothing needs to listen
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(::sendto(sender.get(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              1);
  }
  const auto after = number(file.read(buffer).value());
  ASSERT_TRUE(after);
  EXPECT_GE(*after, *before + 5);
}

}  // namespace
}  // namespace larkspire::sys
