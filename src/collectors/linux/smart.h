// Disk health documents from smartctl.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/free_form.h"
#include "collectors/linux/section.h"

namespace larkspire::collectors::linux {

// The "name" of each element of "devices" in a `smartctl --scan-open -j` document, in order;
// elements without a string name are skipped, and so are names that smartctl would read as an
// option (a leading "-") or that cannot travel as an argument (a NUL). Nothing when the output
// is not JSON.
std::optional<std::vector<std::string>> smart_device_names(std::string_view scan_output);

// One device's `smartctl --all -j` output as a JSON value (members in name order, the last of
// a repeated name kept); nothing when it is not one JSON document.
std::optional<base::FreeForm> smart_device_document(std::string_view output);

// Scans for devices and runs `smartctl --all` on each for the "smart" snapshot, leaving out
// the devices whose run fails; nothing when the scan fails.
base::Result<void> collect_smart(const LinuxHost& host, model::CollectorOutput& out);

}  // namespace larkspire::collectors::linux
