// The processor-usage chart of the status page, drawn on the server as inline SVG.
#pragma once

#include <string>
#include <vector>

#include "base/timestamp.h"
#include "dev_backend/telemetry_store.h"

namespace larkspire::devtools::dev_backend {

// An <svg> element plotting the points of [now - 1 h, now] as a line over 0 to 100 percent,
// with its axes labelled; a note instead of the line when there are no points.
std::string cpu_chart_svg(const std::vector<CpuPoint>& points, base::Timestamp now);

}  // namespace larkspire::devtools::dev_backend
