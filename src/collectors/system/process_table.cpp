#include "collectors/system/process_table.h"

#include "collectors/system/process_stat.h"
#include "collectors/system/text.h"
#include "sys/dir_list.h"
#include "sys/file_read.h"
#include "sys/link_read.h"
#include "sys/page_size.h"
#include "sys/rooted_path.h"

namespace larkspire::collectors::system {
namespace {

// A stat line is a few hundred bytes; a name of any length cannot make it reach this.
constexpr std::size_t kMaxStatBytes = std::size_t{64} * 1024;

}  // namespace

ProcessTable::ProcessTable(std::string_view root)
    : proc_dir_(sys::under_root(root, "/proc/")), stat_buffer_(1024), link_buffer_(4096) {
  path_.reserve(proc_dir_.size() + 32);
}

void ProcessTable::refresh(double elapsed_ticks) {
  ++pass_;
  // The listing callback reads each process as its name comes by: one walk, no id list.
  (void)sys::for_each_entry(proc_dir_.c_str(), [this, elapsed_ticks](std::string_view name) {
    const auto pid = parse_unsigned(name);
    if (!pid || *pid == 0 || *pid > UINT32_MAX) return;
    read_process(name, static_cast<std::uint32_t>(*pid), elapsed_ticks);
  });
  std::erase_if(entries_, [this](const auto& item) { return item.second.seen_in_pass != pass_; });
}

void ProcessTable::read_process(std::string_view pid_text, std::uint32_t pid,
                                double elapsed_ticks) {
  path_.assign(proc_dir_);
  path_.append(pid_text);
  const std::size_t dir_length = path_.size();
  path_.append("/stat");
  const auto text = sys::read_file(path_.c_str(), stat_buffer_, kMaxStatBytes);
  if (!text) return;  // ended since the listing
  const auto stat = parse_process_stat(*text);
  if (!stat) return;

  auto [it, inserted] = entries_.try_emplace(pid);
  Entry& entry = it->second;
  // A different start time means the pid now belongs to another process: its old times
  // say nothing about this one.
  const bool same_process = !inserted && entry.start_time == stat->start_time;
  Process& process = entry.process;
  if (same_process && elapsed_ticks > 0.0 && stat->cpu_ticks >= entry.cpu_ticks) {
    process.cpu_percent = static_cast<float>(
        100.0 * static_cast<double>(stat->cpu_ticks - entry.cpu_ticks) / elapsed_ticks);
  } else {
    process.cpu_percent = 0.0F;
  }
  entry.cpu_ticks = stat->cpu_ticks;
  entry.start_time = stat->start_time;
  entry.seen_in_pass = pass_;
  process.pid = pid;
  if (process.name != stat->name) process.name.assign(stat->name);
  process.state = stat->state;
  process.memory_bytes = stat->resident_pages * sys::page_size();
  process.virtual_memory_bytes = stat->virtual_bytes;

  path_.resize(dir_length);
  path_.append("/exe");
  if (const auto target = sys::read_link(path_.c_str(), link_buffer_)) {
    if (!process.executable) process.executable.emplace();
    if (*process.executable != *target) process.executable->assign(*target);
  } else {
    process.executable.reset();
  }
}

}  // namespace larkspire::collectors::system
