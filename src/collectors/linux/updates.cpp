#include "collectors/linux/updates.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "collectors/linux/text.h"

namespace larkspire::collectors::linux {

base::Result<void> collect_updates(const LinuxHost& host, model::CollectorOutput& out) {
  std::optional<std::size_t> count;
  if (const auto apt = host.tools.run("apt-get", {"--simulate", "upgrade"}, {0})) {
    count = count_apt_updates(*apt);
  } else if (const auto dnf =
                 host.tools.run("dnf", {"--cacheonly", "--quiet", "check-update"}, {0, 100})) {
    count = count_dnf_updates(*dnf);
  }
  if (count) append_update_count(*count, out);
  return {};
}

std::size_t count_apt_updates(std::string_view output) {
  std::size_t count = 0;
  for (const std::string_view line : output_lines(output)) {
    if (line.starts_with("Inst ")) ++count;
  }
  return count;
}

std::size_t count_dnf_updates(std::string_view output) {
  std::size_t count = 0;
  for (const std::string_view line : output_lines(output)) {
    if (!line.empty() && line.find('.') != std::string_view::npos) ++count;
  }
  return count;
}

void append_update_count(std::size_t count, model::CollectorOutput& out) {
  out.metrics.push_back(model::MetricInput::make("os_update", "os_update.pending_count", "count",
                                                 static_cast<double>(count)));
  nlohmann::json data = nlohmann::json::object();
  data["pending_count"] = count;
  out.snapshots.push_back({.category = "os_update", .data = std::move(data), .observed_at = {}});
}

}  // namespace larkspire::collectors::linux
