#include "support/process_table.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace larkspire::support {
namespace {

struct StatFields {
  char state = 0;
  pid_t parent = 0;
};

// The state and parent from /proc/PID/stat; the command name may hold spaces and parentheses,
// so the fields are read after its last ')'.
bool read_stat(pid_t pid, StatFields& out) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return false;
  const std::size_t end = line.rfind(')');
  if (end == std::string::npos) return false;
  std::istringstream rest(line.substr(end + 1));
  return static_cast<bool>(rest >> out.state >> out.parent);
}

std::string proc_path(pid_t pid, const std::string& leaf) {
  return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// The main thread asleep in poll/ppoll on one descriptor that is a pipe, read from the
// arguments of the system call it is in (the descriptor array is read from its memory). The
// numbers are the host's, x86_64: the emulator makes the call, whatever the test was built for.
// The pipe ("pipe:[inode]") that the main thread waits on alone in poll, if it does.
std::string pipe_polled_alone(pid_t pid) {
  constexpr long kHostPoll = 7;
  constexpr long kHostPpoll = 271;
  std::ifstream syscall_file(proc_path(pid, "syscall"));
  long number = -1;
  std::string fds_address;
  std::string count;
  if (!(syscall_file >> number >> fds_address >> count)) return "";
  if ((number != kHostPoll && number != kHostPpoll) || count != "0x1") return "";
  const int mem = ::open(proc_path(pid, "mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return "";
  int fd = -1;
  const auto at = static_cast<off_t>(std::stoull(fds_address, nullptr, 16));
  const bool read_ok = ::pread(mem, &fd, sizeof fd, at) == static_cast<ssize_t>(sizeof fd);
  ::close(mem);
  if (!read_ok) return "";
  std::error_code ec;
  const auto target = std::filesystem::read_symlink(proc_path(pid, "fd/" + std::to_string(fd)), ec);
  return !ec && target.string().rfind("pipe:", 0) == 0 ? target.string() : "";
}

}  // namespace

bool runs_under_emulator(pid_t pid) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink(proc_path(pid, "exe"), ec);
  return !ec && exe.filename().string().rfind("qemu-", 0) == 0;
}

bool listens_for_sigint(pid_t pid) {
  if (runs_under_emulator(pid)) {
    // The pause waits on one pipe while no tool runs (the tool runner polls pipes only while
    // its child exists); the agent's one lasting child, its size-query helper, is not a tool
    // (a disk reading waits on that helper's socket, not on a pipe). The same pipe seen before
    // and after a look at the children that finds no tool is the pause's.
    const std::string before = pipe_polled_alone(pid);
    if (before.empty()) return false;
    for (const pid_t child : child_processes(pid)) {
      std::ifstream comm(proc_path(child, "comm"));
      std::string name;
      if (std::getline(comm, name) && name != "larkspire-sizes") return false;
    }
    return pipe_polled_alone(pid) == before;
  }
  std::ifstream status(proc_path(pid, "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask & (1ULL << (SIGINT - 1))) != 0;
    }
  }
  return false;
}

bool process_gone(pid_t pid, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    StatFields fields;
    if (!read_stat(pid, fields) || fields.state == 'Z') return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<pid_t> child_processes(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    StatFields fields;
    if (read_stat(pid, fields) && fields.parent == parent) out.push_back(pid);
  }
  return out;
}

std::uint64_t status_kib(pid_t pid, std::string_view field) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(file, line);) {
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 &&
        line[field.size()] == ':') {
      return std::stoull(line.substr(field.size() + 1));
    }
  }
  return 0;
}

std::size_t open_descriptors(pid_t pid) {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++count;
  }
  return count;
}

}  // namespace larkspire::support
