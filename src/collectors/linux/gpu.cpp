/*
 * Turns one nvidia-smi CSV query into metrics for each card and a "gpu" snapshot. collect_gpu runs
 * the tool and passes its text to append_gpu_report, which splits the lines at commas, reads the
 * numeric columns through kMeasures and lists the card in the snapshot. The query's column order,
 * kFields and the field numbers in kMeasures describe the same layout, so a change to one needs
 * the others changed too.
 */
#include "collectors/linux/gpu.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "collectors/linux/text.h"

namespace larkspire::collectors::linux {
namespace {

constexpr std::size_t kFields = 6;

// Gives one field more than there are commas: "a,,b" gives three with an empty middle one, and an
// empty line gives one empty field. The views point into the caller's text.
std::vector<std::string_view> comma_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t comma = line.find(',');
    fields.push_back(trim(line.substr(0, comma)));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

struct GpuMeasure {
  std::size_t field;
  const char* metric_key;
  const char* unit;
};

constexpr std::array<GpuMeasure, 4> kMeasures = {{
    {2, "gpu.utilization_percent", "percent"},
    {3, "gpu.memory_used_megabytes", "megabytes"},
    {4, "gpu.memory_total_megabytes", "megabytes"},
    {5, "gpu.temperature_celsius", "celsius"},
}};

}  // namespace

base::Result<void> collect_gpu(const LinuxHost& host, model::CollectorOutput& out) {
  const auto output = host.tools.run(
      "nvidia-smi",
      {"--query-gpu=index,name,utilization.gpu,memory.used,memory.total,temperature.gpu",
       "--format=csv,noheader,nounits"},
      {0});
  if (output) append_gpu_report(*output, out);
  return {};
}

void append_gpu_report(std::string_view output, model::CollectorOutput& out) {
  base::FreeForm devices = base::FreeForm::array();
  for (const std::string_view line : output_lines(output)) {
    const std::vector<std::string_view> fields = comma_fields(line);
    if (fields.size() != kFields) continue;  // a name with a comma cannot be told apart
    const std::string index(fields[0]);
    for (const GpuMeasure& measure : kMeasures) {
      const auto value = parse_number(fields[measure.field]);
      // Placeholders such as [N/A] omit their own metric; a non-finite value is written as
      // null, and a buffered batch holding it could never be read back for delivery.
      if (!value || !std::isfinite(*value)) continue;
      out.metrics.push_back(model::MetricInput::make("gpu", measure.metric_key, measure.unit, *value)
                                .with_label("gpu", index));
    }
    // Reached even when every measure was a placeholder, so a card without readings is still
    // listed.
    devices.push_back(base::FreeForm::object({{"index", index}, {"name", fields[1]}}));
  }
  base::FreeForm data = base::FreeForm::object();
  data.set("devices", std::move(devices));
  // Appended even when no line qualified; the devices array is then empty.
  out.snapshots.push_back({.category = "gpu", .data = std::move(data), .observed_at = {}});
}

}  // namespace larkspire::collectors::linux
