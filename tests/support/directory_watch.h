// Events in one directory, watched from outside the code under test with inotify: a chmod or
// chown of an entry is IN_ATTRIB, a rename onto a name IN_MOVED_TO, a written file closed
// IN_CLOSE_WRITE. The queue merges an event into an identical one before it, so a count of
// repeated renames needs another event between them (the temporary's close, say).
#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace larkspire::support {

class DirectoryWatch {
 public:
  struct Event {
    std::uint32_t mask;
    std::string name;
  };

  DirectoryWatch(const std::filesystem::path& dir, std::uint32_t mask)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), mask | IN_Q_OVERFLOW), 0) << dir;
  }
  ~DirectoryWatch() { ::close(fd_); }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // The events about entries reported since the last call, in order; the directory's own are
  // left out.
  std::vector<Event> events() {
    std::vector<Event> out;
    alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        EXPECT_EQ(event->mask & IN_Q_OVERFLOW, 0U) << "events were lost";
        if (event->len > 0) out.push_back({event->mask, event->name});
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return out;
  }

  // The names of the entries reported since the last call, in order.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (Event& event : events()) out.push_back(std::move(event.name));
    return out;
  }

 private:
  int fd_;
};

}  // namespace larkspire::support
