// What /proc says about other processes: whether one has ended, and which are another's children.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace larkspire::support {

// True once `pid` is gone or a zombie (a killed, reparented child stays one until its new
// parent reaps it); false if it still runs after `deadline`.
bool process_gone(pid_t pid, std::chrono::milliseconds deadline = std::chrono::seconds(2));

// The processes whose parent is `parent`, zombies included.
std::vector<pid_t> child_processes(pid_t parent);

}  // namespace larkspire::support
