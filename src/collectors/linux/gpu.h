// GPU load, memory and temperature from the nvidia-smi query.
#pragma once

#include <string_view>

#include "model/telemetry.h"

namespace larkspire::collectors::linux {

// Runs the query; nothing at all when the tool is missing or fails.
void collect_gpu(model::CollectorOutput& out);

// The query's CSV lines (index, name, utilization, memory used, memory total, temperature):
// one metric per field that reads as a number, then the "gpu" snapshot listing every line of
// exactly six fields.
void append_gpu_report(std::string_view output, model::CollectorOutput& out);

}  // namespace larkspire::collectors::linux
