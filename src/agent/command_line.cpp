/*
 * Maps the arguments to a run mode and supplies the texts for version, usage and help. Parsing has
 * no side effects and reports a bad command line as a mode, not an error, leaving printing and
 * exit status to the caller. The help text embeds the usage line, so the two cannot disagree.
 */
#include "agent/command_line.h"

#include "agent/registration.h"

namespace larkspire::agent {

RunMode parse_command_line(std::span<const std::string_view> arguments) {
  if (arguments.empty()) return RunMode::kAgent;
  // The count is checked before any option is read, so "--version --help" is refused even though
  // each is valid alone.
  if (arguments.size() > 1) return RunMode::kUsage;
  const std::string_view option = arguments.front();
  // Matches are exact and case-sensitive: abbreviations, "--check=1" and an empty argument all end
  // as kUsage.
  if (option == "--service") return RunMode::kService;
  if (option == "--check") return RunMode::kCheck;
  if (option == "--version") return RunMode::kVersion;
  if (option == "--help") return RunMode::kHelp;
  return RunMode::kUsage;
}

std::string version_text() { return "larkspire-agent " + std::string(kAgentVersion) + "\n"; }

std::string usage_line() {
  return "usage: larkspire-agent [--check | --service | --version | --help]\n";
}

// The exit statuses stated here are promises to users and scripts; change them together with the
// code that returns them.
std::string help_text() {
  return "larkspire-agent " + std::string(kAgentVersion) +
         ": the Larkspire device-monitoring agent.\n"
         "Enrols this host with the Larkspire backend, sends its telemetry every cycle and runs\n"
         "the backend's signed remote actions; it logs JSON lines on standard output.\n"
         "\n"
         "Its configuration is the LARKSPIRE_* environment, read once at start. The service\n"
         "(larkspire-agent.service) loads it from /etc/larkspire-agent/agent.env.\n"
         "Manual page: man 8 larkspire-agent\n"
         "\n" +
         usage_line() +
         "  (none)     run the agent (exit status 0, or 1 after a fatal error)\n"
         "  --check    check the configuration and the state directory, change and send\n"
         "             nothing: 0 a start could proceed, 78 the configuration cannot work,\n"
         "             1 something else would stop a start\n"
         "  --service  run the agent as the service does: a start that cannot work ends\n"
         "             with status 78, so that systemd stops restarting it\n"
         "  --version  print the version\n"
         "  --help     print this help\n";
}

}  // namespace larkspire::agent
