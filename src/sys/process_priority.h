// Lowering a started child's claim on the processor and the disk.
#pragma once

namespace larkspire::sys {

// The niceness and I/O priority given to background work.
inline constexpr int kLowNiceness = 19;        // the lowest CPU priority
inline constexpr int kLowIoPriorityLevel = 7;  // best-effort class, its lowest level

// Gives every process of the group `group` (a child that leads its own group, and whatever
// it started so far; later children inherit it) the lowest CPU priority and the lowest
// best-effort I/O priority. Best effort: a group that has already gone, or a kernel without
// I/O priorities, leaves the run as it is.
void lower_group_priority(int group);

}  // namespace larkspire::sys
