/*
 * Restarts one unit through systemctl after checking the name taken from the command's parameters.
 * The name is validated first, then the utility is located, and only then is anything run. A
 * non-zero exit becomes an error carrying standard error; on success both streams are returned
 * with the name.
 */
#include "actions/service_restart.h"

#include <algorithm>

#include "actions/utility_path.h"

namespace larkspire::actions {
namespace {

constexpr std::size_t kMaxServiceNameBytes = 128;

// Plain range comparisons keep the test independent of the locale. Slashes, spaces and pattern
// characters such as "*" fall outside the set, so the name cannot be a path or match several
// units.
bool allowed_in_service_name(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == ':' || c == '@' || c == '_';
}

}  // namespace

base::Result<std::string> read_service_name(const base::FreeForm& parameters) {
  const base::FreeForm* value = parameters.find("service_name");
  if (value == nullptr || !value->is_string()) {
    return base::fail("service_name is missing");
  }
  const auto& name = value->text();
  // A leading "-" would read as an option even though "--" precedes it; refuse it anyway.
  if (name.empty() || name.size() > kMaxServiceNameBytes || name.front() == '-' ||
      !std::all_of(name.begin(), name.end(), allowed_in_service_name)) {
    return base::fail("service_name is unsafe");
  }
  return name;
}

base::Result<base::FreeForm> restart_service(const base::FreeForm& parameters,
                                             const ActionSettings& settings) {
  std::string name = LK_TRY(read_service_name(parameters));
  const std::string systemctl = LK_TRY(choose_utility(settings.systemctl_paths));
  // The name is copied into the arguments, because the result object below still needs it.
  CommandOutput output =
      LK_TRY(run_command(systemctl, {"restart", "--", name}, settings.utility_timeout));
  if (!output.success) {
    return base::fail("systemctl failed: " + output.stderr_text);
  }
  return base::FreeForm::object({{"service_name", std::move(name)},
                                 {"stderr", std::move(output.stderr_text)},
                                 {"stdout", std::move(output.stdout_text)}});
}

}  // namespace larkspire::actions
