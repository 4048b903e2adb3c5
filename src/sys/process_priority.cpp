#include "sys/process_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace larkspire::sys {
namespace {

// From the kernel's ioprio interface, which has no libc wrapper.
constexpr int kIoprioWhoProcessGroup = 2;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassShift = 13;

}  // namespace

void lower_group_priority(int group) {
  (void)::setpriority(PRIO_PGRP, static_cast<id_t>(group), kLowNiceness);
#ifdef SYS_ioprio_set
  (void)::syscall(SYS_ioprio_set, kIoprioWhoProcessGroup, group,
                  (kIoprioClassBestEffort << kIoprioClassShift) | kLowIoPriorityLevel);
#endif
}

}  // namespace larkspire::sys
