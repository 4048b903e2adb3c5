// The number of pending operating-system updates, from apt-get or else dnf.
#pragma once

#include <cstddef>
#include <string_view>

#include "collectors/linux/section.h"
#include "model/telemetry.h"

namespace larkspire::collectors::linux {

// Asks apt-get and, only when that gives nothing, dnf; nothing at all when neither answers.
base::Result<void> collect_updates(const LinuxHost& host, model::CollectorOutput& out);

// Lines of `apt-get --simulate upgrade` that begin with "Inst ".
std::size_t count_apt_updates(std::string_view output);

// Non-empty lines of `dnf check-update` that hold a full stop.
std::size_t count_dnf_updates(std::string_view output);

// The "os_update.pending_count" metric and the "os_update" snapshot, also for 0.
void append_update_count(std::size_t count, model::CollectorOutput& out);

}  // namespace larkspire::collectors::linux
