// Mounts for tests and benchmarks that need a file system to refuse writes, to run full, or to
// hold different trusted certificates. Everything happens in a private mount namespace of the
// calling thread, so nothing is seen outside this process and its later children, and nothing
// outlives it; the object also undoes its mounts when it goes away.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace larkspire::support {

class PrivateMounts {
 public:
  // Moves the calling thread into a private mount namespace (root only). Empty, with the
  // reason in `why_not`, where the system does not allow it: callers skip and print it.
  static std::unique_ptr<PrivateMounts> enter(std::string& why_not);

  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;
  ~PrivateMounts();

  // Each throws std::runtime_error naming the call and the system error when it fails.
  // `path` (a directory or a file) becomes a read-only view of itself.
  void read_only(const std::filesystem::path& path);
  // `source` appears at `target` (both directories, or both files).
  void bind(const std::filesystem::path& source, const std::filesystem::path& target);
  // An empty tmpfs of `bytes` (rounded up to whole pages by the kernel) on the directory.
  void tmpfs(const std::filesystem::path& directory, std::uint64_t bytes);
  // An overlay of `upper` over `lower` on `target`, with `work` (empty, on the file system of
  // `upper`) for the kernel. With layers on different file systems, xino=on numbers the inodes
  // of the lower layer above 2^62, to tell them from the upper layer's.
  void overlay(const std::filesystem::path& lower, const std::filesystem::path& upper,
               const std::filesystem::path& work, const std::filesystem::path& target);
  // A sysfs on the directory: it shows the network interfaces of the calling thread's network
  // namespace at the time of the call.
  void sysfs(const std::filesystem::path& directory);
  // Undoes the most recent mount on `path`.
  void unmount(const std::filesystem::path& path);

 private:
  PrivateMounts() = default;
  std::vector<std::filesystem::path> mounted_;  // in mounting order
};

}  // namespace larkspire::support
