/*
 * Turns readings into metrics, one function per section. Each function only appends to the output
 * it is given, so the order of the calls and of the statements inside them is the order of the
 * metrics. Integer readings pass through one conversion to double, and "used" figures are derived
 * here by a subtraction that stops at 0. Mount points, devices and interface names are made valid
 * UTF-8 before they become labels.
 */
#include "collectors/system/system_sections.h"

#include <string>

#include "base/utf8.h"
#include "collectors/system/text.h"

namespace larkspire::collectors::system {
namespace {

using model::MetricInput;

// Whole numbers up to 2^53 stay exact in a double; larger ones may be rounded.
double as_double(std::uint64_t value) { return static_cast<double>(value); }

// Differences of unsigned readings never wrap: a reading that exceeds its total (kernel
// accounting can briefly report that) counts as nothing used.
std::uint64_t saturating_minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

void append_cpu_metrics(float global_usage, const std::vector<float>& core_usages,
                        model::CollectorOutput& out) {
  out.metrics.push_back(MetricInput::make("cpu", "cpu.utilization_percent", "percent",
                                          static_cast<double>(global_usage)));
  // The label is the index in the vector and not the kernel's processor number: when only
  // processors 0 and 2 are listed, processor 2 gets the label "1".
  for (std::size_t i = 0; i < core_usages.size(); ++i) {
    out.metrics.push_back(MetricInput::make("cpu", "cpu.core_utilization_percent", "percent",
                                            static_cast<double>(core_usages[i]))
                              .with_label("core", std::to_string(i)));
  }
}

void append_memory_metrics(const MemoryReading& memory, model::CollectorOutput& out) {
  const auto add = [&out](const char* key, std::uint64_t value) {
    out.metrics.push_back(MetricInput::make("memory", key, "bytes", as_double(value)));
  };
  add("memory.total_bytes", memory.total_bytes);
  // Whatever is not available counts as used: a total of 8000 with 3000 available gives 5000.
  add("memory.used_bytes", saturating_minus(memory.total_bytes, memory.available_bytes));
  add("memory.available_bytes", memory.available_bytes);
  add("memory.swap_total_bytes", memory.swap_total_bytes);
  // Swap is worked out from its free figure instead; a host without swap gives 0 - 0, which is 0.
  add("memory.swap_used_bytes", saturating_minus(memory.swap_total_bytes, memory.swap_free_bytes));
}

void append_storage_metrics(const std::vector<Disk>& disks, model::CollectorOutput& out) {
  for (const Disk& disk : disks) {
    // Both texts are converted once per disk and shared by its three metrics, which carry the same
    // pair of labels.
    const std::string mount = base::utf8_lossy(disk.mount_point);
    const std::string device = base::utf8_lossy(disk.device);
    const auto add = [&](const char* key, std::uint64_t value) {
      out.metrics.push_back(MetricInput::make("storage", key, "bytes", as_double(value))
                                .with_label("mount", mount)
                                .with_label("disk", device));
    };
    add("storage.total_bytes", disk.total_bytes);
    add("storage.available_bytes", disk.available_bytes);
    // A total of 100 with 30 available gives 70; if the available figure is above the total, the
    // result is 0.
    add("storage.used_bytes", saturating_minus(disk.total_bytes, disk.available_bytes));
  }
}

void append_network_metrics(const std::vector<NetworkInterface>& interfaces,
                            model::CollectorOutput& out) {
  for (const NetworkInterface& nic : interfaces) {
    const std::string name = base::utf8_lossy(nic.name);
    // The unit is a parameter here, unlike in the other sections, because an interface has both
    // byte and packet counters. The values are passed on as read; no rate is worked out.
    const auto add = [&](const char* key, const char* unit, std::uint64_t value) {
      out.metrics.push_back(
          MetricInput::make("network", key, unit, as_double(value)).with_label("interface", name));
    };
    add("network.received_bytes_total", "bytes", nic.received_bytes);
    add("network.transmitted_bytes_total", "bytes", nic.transmitted_bytes);
    add("network.received_packets_total", "count", nic.received_packets);
    add("network.transmitted_packets_total", "count", nic.transmitted_packets);
  }
}

void append_temperature_metrics(const std::vector<Sensor>& sensors, model::CollectorOutput& out) {
  for (const Sensor& sensor : sensors) {
    // Leaving the sensor out keeps a missing reading apart from a real 0 degrees.
    if (!sensor.celsius) continue;
    out.metrics.push_back(MetricInput::make("temperature", "temperature.celsius", "celsius",
                                            static_cast<double>(*sensor.celsius))
                              .with_label("sensor", sensor.label));
  }
}

// The metric is added for 0 as well, which is also what SystemInfo holds when the uptime could not
// be read.
void append_uptime_metric(std::uint64_t uptime_seconds, model::CollectorOutput& out) {
  out.metrics.push_back(
      MetricInput::make("uptime", "uptime.seconds", "seconds", as_double(uptime_seconds)));
}

}  // namespace larkspire::collectors::system
