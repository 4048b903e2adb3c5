/*
 * Parses the command line, opens the backend on the given database file and runs one command.
 * "serve" has its own flags and returns the server's exit status; the other commands are looked up
 * in a table, get the remaining arguments and return text for standard output. Errors go to
 * standard error, with exit status 2 for wrong usage and 1 for a failure while running.
 */
#include "dev_backend/cli.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dev_backend/commands.h"
#include "dev_backend/server.h"
#include "model/remote_action.h"

namespace larkspire::devtools::dev_backend {
namespace {

// Passed to fprintf through data() with %s, which works only because the view covers a whole
// string literal and so ends in a null character.
constexpr std::string_view kUsageLine =
    "usage: larkspire-dev-backend --db FILE COMMAND [ARGUMENTS] (--help lists the commands)\n";

constexpr std::string_view kUsageHead =
    "usage: larkspire-dev-backend --db FILE COMMAND [ARGUMENTS]\n"
    "commands (all act on the SQLite database FILE, created when missing):\n"
    "  serve [--port N] [--registration-code CODE] [--tls-cert FILE --tls-key FILE]\n"
    "        [--max-requests N]\n"
    "                    answer agents on 127.0.0.1 (port 0, the default, picks a free one)\n"
    "                    until SIGINT or SIGTERM; the status page is at /\n"
    "  add-code [CODE]   add a one-time registration code (a random one when none is given)\n"
    "  devices           list the enrolled devices\n"
    "  latest DEVICE     show the latest telemetry batch of a device\n"
    "  queue-action DEVICE TYPE [PARAMETERS-JSON]\n"
    "                    queue a signed remote action (valid for ten minutes); TYPE is one of\n";
// The action types follow here, from the model.
constexpr std::string_view kUsageTail =
    "  actions DEVICE    list a device's remote actions with their status and result\n"
    "  set-modules DEVICE KEY...\n"
    "                    enable exactly these telemetry modules for a device\n"
    "  publish-update VERSION URL SHA256\n"
    "                    publish a signed update manifest at /updates/manifest.json\n"
    "  update-key        print the update public key (LARKSPIRE_UPDATE_PUBLIC_KEY)\n"
    "  command-key       print the remote-action public key (LARKSPIRE_COMMAND_PUBLIC_KEY)\n"
    "DEVICE is a device identifier or a host name that exactly one device has.\n";

// The whole help text, the action types wrapped under their line.
std::string usage() {
  constexpr std::size_t kIndent = 20;
  constexpr std::size_t kWidth = 92;
  std::string text(kUsageHead);
  std::string line(kIndent, ' ');
  for (std::size_t i = 0; i < model::kRemoteActionTypes.size(); ++i) {
    std::string item(model::to_string(model::kRemoteActionTypes[i]));
    if (i + 1 < model::kRemoteActionTypes.size()) item += ',';
    // The 1 stands for the space between items. With 80 characters on the line, an item of 11
    // still fits at exactly 92, and one of 12 moves to the next line. The first test keeps an
    // overlong item from leaving an empty line before it.
    if (line.size() > kIndent && line.size() + 1 + item.size() > kWidth) {
      text.append(line).push_back('\n');
      line.assign(kIndent, ' ');
    }
    if (line.size() > kIndent) line.push_back(' ');
    line += item;
  }
  text.append(line).push_back('\n');
  text.append(kUsageTail);
  return text;
}

int usage_error(const std::string& message) {
  (void)std::fprintf(stderr, "larkspire-dev-backend: %s\n%s", message.c_str(), kUsageLine.data());
  return 2;
}

int failure(const base::Error& error) {
  (void)std::fprintf(stderr, "larkspire-dev-backend: %s\n", error.report().c_str());
  return 1;
}

// The whole text must be a number: "80" is accepted, "80a" and "" are not, and neither is a value
// too large for T.
template <class T>
bool parse_number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Flags of `serve`; a usage error text or the options.
std::variant<ServeOptions, std::string> parse_serve(const std::vector<std::string>& args) {
  ServeOptions options;
  // Arguments are read in pairs of flag and value, so a last flag without a value is reported as
  // missing one even if the flag is unknown. A flag given twice keeps its last value.
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& flag = args[i];
    if (i + 1 >= args.size()) return "missing value for " + flag;
    const std::string& value = args[i + 1];
    if (flag == "--port") {
      // The range is checked apart from the parsing, because 70000 can be a valid number without
      // being a valid port. Port 0 is allowed and asks for a free one.
      if (!parse_number(value, options.port) || options.port < 0 || options.port > 65535) {
        return std::string("invalid --port");
      }
    } else if (flag == "--registration-code") {
      if (value.empty()) return std::string("--registration-code must not be empty");
      options.registration_code = value;
    } else if (flag == "--tls-cert") {
      options.tls_certificate = value;
    } else if (flag == "--tls-key") {
      options.tls_key = value;
    } else if (flag == "--max-requests") {
      if (!parse_number(value, options.max_requests)) return std::string("invalid --max-requests");
    } else {
      return "unknown option " + flag;
    }
  }
  // A certificate is of no use without its key, nor a key without its certificate, so exactly one
  // of them is an error; both or neither pass.
  if (options.tls_certificate.has_value() != options.tls_key.has_value()) {
    return std::string("--tls-cert and --tls-key go together");
  }
  return options;
}

using Command = base::Result<CommandOutcome> (*)(Backend&, const std::vector<std::string>&);

// Built on the first call and kept for the life of the program. The keys are views of string
// literals, so they stay valid. "serve" is absent because run_cli handles it first.
const std::map<std::string_view, Command>& commands() {
  static const std::map<std::string_view, Command> table = {
      {"add-code", add_code},         {"devices", list_devices},
      {"latest", show_latest},        {"queue-action", queue_action},
      {"actions", list_actions},      {"set-modules", set_modules},
      {"publish-update", publish_update}, {"update-key", show_update_key},
      {"command-key", show_command_key},
  };
  return table;
}

}  // namespace

int run_cli(int argc, const char* const* argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help is recognised only as the sole argument, since otherwise --db must come first.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    (void)std::fputs(usage().c_str(), stdout);
    return 0;
  }
  // The size test comes first so that args[0] and args[1] exist when they are read. Three is the
  // minimum: --db, the file and the command.
  if (args.size() < 3 || args[0] != "--db" || args[1].empty()) {
    return usage_error("expected --db FILE and a command");
  }
  const std::string path = args[1];
  const std::string command = args[2];
  const std::vector<std::string> rest(args.begin() + 3, args.end());

  if (command == "serve") {
    // The flags are checked before the backend is opened, so a mistyped option does not create a
    // database file.
    const auto options = parse_serve(rest);
    if (const auto* message = std::get_if<std::string>(&options)) return usage_error(*message);
    auto backend = open_backend(path);
    if (!backend) return failure(backend.error());
    return serve(**backend, std::get<ServeOptions>(options));
  }
  const auto found = commands().find(command);
  // An unknown command is likewise refused before the database is opened.
  if (found == commands().end()) return usage_error("unknown command " + command);
  auto backend = open_backend(path);
  if (!backend) return failure(backend.error());
  const auto outcome = found->second(**backend, rest);
  if (!outcome) return failure(outcome.error());
  // A command checks its own arguments, so wrong usage can also surface here, after the database
  // has been opened. It gives exit status 2, like the errors found above.
  if (const auto* usage = std::get_if<UsageError>(&*outcome)) return usage_error(usage->message);
  const std::string& text = std::get<std::string>(*outcome);
  (void)std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace larkspire::devtools::dev_backend
