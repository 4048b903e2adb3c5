/*
 * Parses the processor lines of the kernel's statistics text into busy and total ticks, and turns
 * two such readings into a percentage. parse_proc_stat() splits off the label and leaves the
 * counters to parse_ticks(). The caller keeps the earlier CpuTicks and passes both to
 * usage_percent().
 */
#include "collectors/system/proc_stat.h"

#include "collectors/system/text.h"

namespace larkspire::collectors::system {
namespace {

// "user nice system idle iowait irq softirq steal guest guest_nice"; guest time is already
// inside user and nice, so it is not added again.
base::Result<CpuTicks> parse_ticks(std::string_view fields) {
  std::uint64_t values[8] = {};
  std::size_t count = 0;
  while (count < 8) {
    const std::size_t start = fields.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    fields.remove_prefix(start);
    const std::size_t end = std::min(fields.find(' '), fields.size());
    const auto value = parse_unsigned(fields.substr(0, end));
    if (!value) {
      return base::fail("malformed processor line");
    }
    values[count++] = *value;
    fields.remove_prefix(end);
  }
  if (count < 4) {
    return base::fail("processor line has fewer than four counters");
  }
  CpuTicks ticks;
  for (std::size_t i = 0; i < count; ++i) ticks.total += values[i];
  const std::uint64_t idle = values[3] + values[4];
  // For "100 0 50 800 50" total is 1000, idle 850 and busy 150. With just four counters, values[4]
  // is still its initial 0.
  ticks.busy = ticks.total - idle;
  return ticks;
}

}  // namespace

base::Result<void> parse_proc_stat(std::string_view text, CpuTimes& out) {
  out.cores.clear();
  bool have_all = false;
  while (!text.empty()) {
    const std::size_t eol = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(std::min(eol + 1, text.size()));
    if (!line.starts_with("cpu")) continue;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view label = line.substr(3, space - 3);
    auto ticks = parse_ticks(line.substr(space));
    // One bad processor line fails the whole parse, and out may by then hold some of the cores.
    if (!ticks) return base::fail(std::move(ticks).error());
    if (label.empty()) {
      out.all = *ticks;
      have_all = true;
      continue;
    }
    const auto id = parse_unsigned(label);
    if (!id || *id > UINT32_MAX) continue;
    out.cores.push_back({static_cast<std::uint32_t>(*id), *ticks});
  }
  if (!have_all) {
    return base::fail("no processor line in /proc/stat");
  }
  return {};
}

float usage_percent(const CpuTicks& before, const CpuTicks& after) {
  // Checked first because the unsigned subtractions below would wrap and an unchanged total would
  // mean dividing by zero.
  if (after.total <= before.total || after.busy < before.busy) return 0.0F;
  const auto busy = static_cast<double>(after.busy - before.busy);
  const auto total = static_cast<double>(after.total - before.total);
  const double percent = 100.0 * busy / total;
  // If idle drops between readings, busy can grow more than total: 15 busy ticks over 10 would be
  // 150, capped at 100.
  return static_cast<float>(percent > 100.0 ? 100.0 : percent);
}

}  // namespace larkspire::collectors::system
