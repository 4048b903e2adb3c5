// Builds /proc-like trees in temporary directories for the collector tests and benchmarks,
// so the facility reads them through the same code that reads the live system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace larkspire::support {

// The fields of /proc/PID/stat that the process table reads; the rest are plausible filler.
struct FakeProcess {
  std::uint32_t pid = 1;
  std::string name = "worker";
  char state = 'S';
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  std::uint64_t start_time = 100;
  std::uint64_t virtual_bytes = 4096 * 1024;
  std::int64_t resident_pages = 256;
  std::optional<std::string> executable{};  // target of the exe link; nothing: no link
};

inline std::string stat_line(const FakeProcess& p) {
  std::string line = std::to_string(p.pid) + " (" + p.name + ") ";
  if (p.state != '\0') line.push_back(p.state);
  // Fields 4 to 13: ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt.
  line += " 1 " + std::to_string(p.pid) + " " + std::to_string(p.pid) + " 0 -1 4194304 120 0 3 0 ";
  line += std::to_string(p.utime) + " " + std::to_string(p.stime);
  // Fields 16 to 21: cutime cstime priority nice num_threads itrealvalue.
  line += " 0 0 20 0 1 0 ";
  line += std::to_string(p.start_time) + " " + std::to_string(p.virtual_bytes) + " " +
          std::to_string(p.resident_pages);
  line += " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
  return line;
}

// Writes <root>/proc/<pid>/stat and, when given, the exe link.
inline void write_process(const std::filesystem::path& root, const FakeProcess& p) {
  const std::filesystem::path dir = root / "proc" / std::to_string(p.pid);
  write_file(dir / "stat", stat_line(p));
  std::error_code ignored;
  std::filesystem::remove(dir / "exe", ignored);
  if (p.executable) {
    std::filesystem::create_symlink(*p.executable, dir / "exe");
  }
}

inline void remove_process(const std::filesystem::path& root, std::uint32_t pid) {
  std::filesystem::remove_all(root / "proc" / std::to_string(pid));
}

// A /proc/stat with `cores` processors, each with `busy` user ticks and `idle` idle ticks.
inline std::string proc_stat_text(unsigned cores, std::uint64_t busy, std::uint64_t idle) {
  std::string text = "cpu  " + std::to_string(busy * cores) + " 0 0 " +
                     std::to_string(idle * cores) + " 0 0 0 0 0 0\n";
  for (unsigned i = 0; i < cores; ++i) {
    text += "cpu" + std::to_string(i) + " " + std::to_string(busy) + " 0 0 " +
            std::to_string(idle) + " 0 0 0 0 0 0\n";
  }
  text += "intr 0\nctxt 0\nbtime 1700000000\nprocesses 1\n";
  return text;
}

// A whole host: 4 processors, memory, one disk (the root itself), one interface, one
// sensor and `processes` processes with exe links, for pass-level measurements.
inline void write_host(const std::filesystem::path& root, std::uint32_t processes) {
  write_file(root / "proc/stat", proc_stat_text(4, 5000, 20000));
  write_file(root / "proc/meminfo",
             "MemTotal: 16384000 kB\nMemFree: 1000000 kB\nMemAvailable: 8192000 kB\n"
             "SwapTotal: 0 kB\nSwapFree: 0 kB\n");
  write_file(root / "proc/uptime", "5000.25 19000.00\n");
  // The host's mounts are PID 1's, measured through its root (here the tree itself).
  write_file(root / "proc/1/mountinfo",
             "1 0 8:1 / / rw - ext4 /dev/vda1 rw\n2 1 0:5 / /proc rw - proc proc rw\n");
  std::filesystem::create_directory_symlink("../..", root / "proc/1/root");
  for (const char* counter : {"rx_bytes", "tx_bytes", "rx_packets", "tx_packets"}) {
    write_file(root / "sys/class/net/eth0/statistics" / counter, "12345\n");
  }
  write_file(root / "sys/class/hwmon/hwmon0/name", "coretemp\n");
  write_file(root / "sys/class/hwmon/hwmon0/temp1_input", "45000\n");
  for (std::uint32_t i = 0; i < processes; ++i) {
    FakeProcess p;
    p.pid = 1000 + i;
    p.name = "worker-" + std::to_string(i);
    p.utime = i * 7 % 1000;
    p.start_time = 100 + i;
    if (i % 10 != 0) p.executable = "/usr/bin/worker-" + std::to_string(i % 50);
    write_process(root, p);
  }
}

}  // namespace larkspire::support
