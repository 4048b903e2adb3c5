/*
 * Gives the calling thread a mount namespace of its own and keeps a record of the mounts made in
 * it. enter() is the only way to get an object, so the mounting methods run after propagation has
 * been cut off. Each successful mount is added to mounted_, which unmount() and the destructor use
 * to undo them. Threads that already exist stay in the old namespace, and the calling thread
 * remains in the new one after the object is gone.
 */
#include "support/private_mounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace larkspire::support {
namespace {

void check_mount_call(int result, const std::string& what) {
  if (result != 0) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
  }
}

}  // namespace

std::unique_ptr<PrivateMounts> PrivateMounts::enter(std::string& why_not) {
  if (unshare(CLONE_NEWNS) != 0) {
    why_not =
        std::string("cannot make a private mount namespace (needs root): ") + std::strerror(errno);
    return nullptr;
  }
  // Without this, mounts made here would still propagate back to the parent namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why_not = std::string("cannot make mounts private: ") + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<PrivateMounts>(new PrivateMounts());
}

PrivateMounts::~PrivateMounts() {
  // Newest first, since a later mount may lie on or inside an earlier one. Detaching works even
  // while files are open there, and errors are ignored because a destructor should not throw.
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) {
    umount2(it->c_str(), MNT_DETACH);
  }
}

void PrivateMounts::read_only(const std::filesystem::path& path) {
  // Records the path before the remount, so that if the remount throws, the destructor still
  // undoes the bind.
  bind(path, path);
  // A bind mount takes read-only only on a remount.
  check_mount_call(mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                   "remount read-only " + path.string());
}

void PrivateMounts::bind(const std::filesystem::path& source, const std::filesystem::path& target) {
  // Without MS_REC, file systems mounted below `source` do not appear under `target`.
  check_mount_call(mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr),
                   "bind " + source.string() + " on " + target.string());
  // Recorded only once the mount has succeeded; otherwise cleanup could detach an older mount at
  // the same path.
  mounted_.push_back(target);
}

void PrivateMounts::tmpfs(const std::filesystem::path& directory, std::uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  check_mount_call(
      mount("tmpfs", directory.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()),
      "tmpfs on " + directory.string());
  mounted_.push_back(directory);
}

void PrivateMounts::overlay(const std::filesystem::path& lower, const std::filesystem::path& upper,
                            const std::filesystem::path& work,
                            const std::filesystem::path& target) {
  // The paths go into the option string as they are, so they must not contain the separators ','
  // and ':'.
  const std::string options = "lowerdir=" + lower.string() + ",upperdir=" + upper.string() +
                              ",workdir=" + work.string() + ",xino=on";
  check_mount_call(mount("overlay", target.c_str(), "overlay", MS_NOSUID | MS_NODEV, options.c_str()),
        "overlay on " + target.string());
  mounted_.push_back(target);
}

void PrivateMounts::sysfs(const std::filesystem::path& directory) {
  check_mount_call(
      mount("sysfs", directory.c_str(), "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr),
      "sysfs on " + directory.string());
  mounted_.push_back(directory);
}

void PrivateMounts::unmount(const std::filesystem::path& path) {
  check_mount_call(umount2(path.c_str(), MNT_DETACH), "unmount " + path.string());
  // Searched from the back because a path may be mounted more than once. The path must be spelled
  // as it was when mounted: "/a" and "/a/" differ.
  const auto last = std::find(mounted_.rbegin(), mounted_.rend(), path);
  if (last != mounted_.rend()) {
    // A reverse iterator's base() is one past its element, hence the extra step. With {a, b, a,
    // c}, unmounting a finds index 2, and next(last).base() is index 2 as well, leaving {a, b, c}.
    mounted_.erase(std::next(last).base());
  }
}

}  // namespace larkspire::support
