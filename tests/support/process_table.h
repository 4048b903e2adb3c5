// What /proc says about other processes: whether one has ended, which are another's children,
// and what one holds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace larkspire::support {

// True once `pid` is gone or a zombie (a killed, reparented child stays one until its new
// parent reaps it); false if it still runs after `deadline`.
bool process_gone(pid_t pid, std::chrono::milliseconds deadline = std::chrono::seconds(2));

// The processes whose parent is `parent`, zombies included.
std::vector<pid_t> child_processes(pid_t parent);

// A "kB" field of /proc/PID/status (VmRSS, VmHWM, RssAnon, RssFile, ...); 0 when it is absent
// or the process is gone.
std::uint64_t status_kib(pid_t pid, std::string_view field);

// The number of open file descriptors of `pid`.
std::size_t open_descriptors(pid_t pid);

// True when `pid` runs under qemu's user-mode emulator (its executable is the emulator's).
bool runs_under_emulator(pid_t pid);

// True once `pid` (an agent) has its own SIGINT handler in place, which it installs when its
// first pause begins. /proc says so directly (SigCgt), except under qemu's user-mode emulator,
// which catches every signal itself; there the pause is recognised instead: the main thread
// asleep in poll on a single pipe (the wait's self-pipe, made together with the handler) while
// no child runs (the tool runner polls pipes only while its child exists).
bool listens_for_sigint(pid_t pid);

}  // namespace larkspire::support
