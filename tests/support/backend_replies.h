// The backend's replies to telemetry, as tests and benchmarks script them.
#pragma once

#include <string>
#include <string_view>

namespace larkspire::support {

inline constexpr std::string_view kTelemetryPath = "/api/v1/agent/telemetry";

// {"data":{"batch_id":..,"duplicate":..}}, the reply to an accepted batch.
std::string telemetry_accepted(std::string_view batch_id, bool duplicate = false);

// 00000000-0000-4000-8000-<n in twelve digits>: batch ids a test can tell apart by number.
std::string numbered_batch_id(int n);

}  // namespace larkspire::support
