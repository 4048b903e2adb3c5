// "service.restart": systemctl restart of one unit whose name passes a narrow rule.
#pragma once

#include <string>
#include <string_view>

#include "actions/action_settings.h"
#include "base/free_form.h"
#include "base/result.h"

namespace larkspire::actions {

// The "service_name" parameter: a string ("service_name is missing") of 1 to 128 bytes, not
// starting with "-", of ASCII letters, digits and "-.:@_" only ("service_name is unsafe").
base::Result<std::string> read_service_name(const base::FreeForm& parameters);

// Runs `systemctl restart -- <name>`; the result object holds the name and both outputs.
base::Result<base::FreeForm> restart_service(const base::FreeForm& parameters,
                                             const ActionSettings& settings);

}  // namespace larkspire::actions
