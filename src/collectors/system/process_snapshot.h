// The "process" snapshot: the busiest processes in detail and how many there were.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "collectors/system/process_table.h"
#include "model/telemetry.h"

namespace larkspire::collectors::system {

// The snapshot stays bounded however many processes run; "total" still counts them all.
inline constexpr std::size_t kMaxSnapshotProcesses = 200;

// The status word of a kernel state letter: "run", "sleep", ... and "unknown(N)" with N
// the letter's code (0 when there is none).
std::string state_word(char state);

// Sorts `processes` (the whole table; reordered in place) by usage, highest first, with a
// stable sort, and describes the first 200: {"items": [...], "total": table size}.
// A figure that is not a number ranks after every number; it is written as null.
model::SnapshotInput process_snapshot(std::vector<const Process*>& processes);

}  // namespace larkspire::collectors::system
