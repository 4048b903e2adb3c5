// A kernel file kept open across readings and read again from its start with pread: one call
// per reading where opening it anew takes four (open, read, a read to see the end, close).
// For files that pass after pass are read whole: interface counters, /proc/stat.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sys/file_read.h"
#include "sys/owned_fd.h"
#include "sys/read_buffer.h"

namespace larkspire::sys {

class KeptFile {
 public:
  explicit KeptFile(std::string path) : path_(std::move(path)) {}

  // The whole file, opened at the first reading. A read shorter than asked ends the file:
  // true of regular files and of the kernel files that produce their whole text as one record
  // (sysfs attributes, /proc/stat, meminfo, uptime), not of multi-record ones such as
  // mountinfo, which is read line by line (line_read). A read that fails on the kept
  // descriptor (the attribute of a device that has gone: ENODEV) closes it and tries the path
  // once more, so an interface that is removed and added again under the same name is read
  // anew.
  // /proc and /sys files are never replaced; a regular file replaced by a rename would still
  // be read from its old copy.
  base::Result<std::string_view> read(ReadBuffer& buffer,
                                      std::size_t max_bytes = kMaxSmallFileBytes);

  // Closes the kept descriptor: the next read opens the path again.
  void close() { fd_.reset(); }

  [[nodiscard]] const std::string& path() const { return path_; }
  // Whether the last read opened the path: the first read, or one after the kept descriptor
  // failed (the file may now belong to another device; what was learnt beside it is stale).
  [[nodiscard]] bool opened_by_last_read() const { return opened_by_last_read_; }

 private:
  base::Result<void> open();

  std::string path_;
  OwnedFd fd_;
  bool opened_by_last_read_ = false;
};

}  // namespace larkspire::sys
