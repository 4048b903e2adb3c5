// Names in one directory whose attributes (mode, owner) were changed, watched from outside the
// code under test: inotify reports a chmod or chown of an entry as IN_ATTRIB with its name.
#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace larkspire::support {

class AttributeWatch {
 public:
  explicit AttributeWatch(const std::filesystem::path& dir)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_ATTRIB | IN_Q_OVERFLOW), 0) << dir;
  }
  ~AttributeWatch() { ::close(fd_); }
  AttributeWatch(const AttributeWatch&) = delete;
  AttributeWatch& operator=(const AttributeWatch&) = delete;

  // The names reported since the last call, in order; the directory itself is left out.
  std::vector<std::string> changed() {
    std::vector<std::string> names;
    alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        EXPECT_EQ(event->mask & IN_Q_OVERFLOW, 0U) << "events were lost";
        if (event->len > 0) names.emplace_back(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fd_;
};

}  // namespace larkspire::support
