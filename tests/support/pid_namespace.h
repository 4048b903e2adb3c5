// A PID namespace of the test's own, so that the agent's view of "the host" (PID 1's mount
// table, taken through PID 1's root) is the test's private mounts. Its PID 1 is a small process
// that holds a copy of the calling thread's mount namespace, with a /proc of the new
// namespace, and reaps whatever is left to it. Programs started through inside() run as
// ordinary children of the test (so the test waits for them and signals them as usual), in
// that namespace and with that mount table.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

namespace larkspire::support {

class PidNamespace {
 public:
  // Make the mounts the agent must see first. Root only: empty, with the reason in
  // `why_not`, where the system does not allow it (callers skip and print it).
  static std::unique_ptr<PidNamespace> make(std::string& why_not);
  // Ends PID 1, and with it every process in the namespace. A process stuck in the kernel
  // holds that up: end what it waits for (the FUSE server) first.
  ~PidNamespace();
  PidNamespace(const PidNamespace&) = delete;
  PidNamespace& operator=(const PidNamespace&) = delete;

  // Runs `start_children` with the calling thread switched into the namespace for the children
  // it starts; the thread's own namespaces and working directory are back afterwards.
  void inside(const std::function<void()>& start_children) const;

 private:
  explicit PidNamespace(pid_t init) : init_(init) {}
  pid_t init_;
};

}  // namespace larkspire::support
