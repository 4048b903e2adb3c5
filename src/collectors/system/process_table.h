// The process table: one entry per process in /proc, renewed in place on every reading so
// the previous processor times are at hand for the usage figure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sys/read_buffer.h"

namespace larkspire::collectors::system {

struct Process {
  std::uint32_t pid = 0;
  std::string name;  // bytes as the kernel gives them
  // Percent of one processor since the previous reading; may exceed 100 on hosts with
  // several processors. 0 on a process's first reading.
  float cpu_percent = 0.0F;
  std::uint64_t memory_bytes = 0;  // resident
  std::uint64_t virtual_memory_bytes = 0;
  char state = '\0';                      // kernel state letter, '\0' when none was given
  std::optional<std::string> executable;  // nothing when unknown (kernel thread, no access)
};

class ProcessTable {
 public:
  explicit ProcessTable(std::string_view root);

  // Reads every /proc/PID once: stat and the exe link. Ended processes leave the table.
  // `elapsed_ticks` is the wall time since the previous reading in clock ticks of one
  // processor; 0 gives every process a usage of 0.
  void refresh(double elapsed_ticks);

  [[nodiscard]] std::size_t size() const { return entries_.size(); }

  template <class F>
  void for_each(F&& visit) const {
    for (const auto& [pid, entry] : entries_) visit(entry.process);
  }

 private:
  struct Entry {
    Process process;
    std::uint64_t cpu_ticks = 0;
    std::uint64_t start_time = 0;
    std::uint64_t seen_in_pass = 0;
  };

  void read_process(std::string_view pid_text, std::uint32_t pid, double elapsed_ticks);

  std::string proc_dir_;  // "<root>/proc" with a trailing '/'
  std::string path_;      // reused for every per-process path
  sys::ReadBuffer stat_buffer_;
  sys::ReadBuffer link_buffer_;
  std::unordered_map<std::uint32_t, Entry> entries_;
  std::uint64_t pass_ = 0;
};

}  // namespace larkspire::collectors::system
