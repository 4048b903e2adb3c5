// GPU load, memory and temperature from the nvidia-smi query.
#pragma once

#include <string_view>

#include "collectors/linux/section.h"
#include "model/telemetry.h"

namespace larkspire::collectors::linux {

// Runs the query; nothing at all when the tool is missing or fails.
base::Result<void> collect_gpu(const LinuxHost& host, model::CollectorOutput& out);

// The query's CSV lines (index, name, utilization, memory used, memory total, temperature):
// one metric per field that reads as a number, then the "gpu" snapshot listing every line of
// exactly six fields.
void append_gpu_report(std::string_view output, model::CollectorOutput& out);

}  // namespace larkspire::collectors::linux
