// The agent's few options. A run without arguments is the agent itself; every option is read
// before anything else happens, so none of them touches the configuration, the state
// directory or the network by mistake.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace larkspire::agent {

enum class RunMode : std::uint8_t {
  kAgent,    // no argument: the agent, exit status 0 or 1
  kService,  // --service: the agent, but 78 for a start that cannot work (for the unit)
  kCheck,    // --check: the configuration and state directory checked, nothing changed
  kVersion,  // --version
  kHelp,     // --help
  kUsage,    // anything else: refused with status 2
};

// The mode named by the arguments after the program name: none, or exactly one option.
RunMode parse_command_line(std::span<const std::string_view> arguments);

// "larkspire-agent VERSION" and a newline.
std::string version_text();
// What --help prints.
std::string help_text();
// The line written to standard error for an argument that is not an option.
std::string usage_line();

}  // namespace larkspire::agent
