/*
 * Runs the development backend through AgentProcess, either as a server that stays up or as a
 * single command run to its end. The server's constructor blocks until the listening line appears,
 * then parses the origin and port out of the captured output.
 */
#include "support/dev_backend_process.h"

#include <regex>
#include <stdexcept>

#include "support/build_paths.h"

namespace larkspire::support {
namespace {

std::vector<std::string> serve_command(const std::filesystem::path& database,
                                       std::vector<std::string> serve_args) {
  // Port 0 asks for any free port, so the real number is known only from the listening line.
  std::vector<std::string> args = {"--db", database.string(), "serve", "--port", "0"};
  args.insert(args.end(), serve_args.begin(), serve_args.end());
  return args;
}

}  // namespace

DevBackendProcess::DevBackendProcess(const std::filesystem::path& database,
                                     std::vector<std::string> serve_args)
    : process_(dev_backend_binary(), serve_command(database, std::move(serve_args)), {}) {
  // The needle ends in the newline after the port, so the parse below cannot meet a half-written
  // number.
  if (!process_.wait_for_output("/api/v1\n", std::chrono::seconds(10))) {
    // Collects both streams for the message, killing a process that still runs after five seconds.
    const AgentExit exit = process_.wait(std::chrono::seconds(5));
    throw std::runtime_error("the development backend did not start: " + exit.out + exit.err);
  }
  static const std::regex kListening(R"(listening on ((https?)://127\.0\.0\.1:(\d+))/api/v1\n)");
  std::smatch match;
  const std::string out = process_.output_so_far();
  if (!std::regex_search(out, match, kListening)) {
    throw std::runtime_error("no listening line: " + out);
  }
  origin_ = match[1];
  port_ = std::stoi(match[3]);
}

int DevBackendProcess::wait(std::chrono::milliseconds deadline) {
  const AgentExit exit = process_.wait(deadline);
  output_ = exit.out;
  exited_ = true;
  return exit.signal == 0 ? exit.status : -1;
}

const std::string& DevBackendProcess::output() {
  // Before wait() each call refreshes the same string, so a reference returned earlier sees the
  // new text.
  if (!exited_) output_ = process_.output_so_far();
  return output_;
}

DevBackendRun run_dev_backend(std::vector<std::string> args, std::chrono::milliseconds deadline) {
  AgentProcess process(dev_backend_binary(), std::move(args), {});
  const AgentExit exit = process.wait(deadline);
  return {exit.signal == 0 ? exit.status : -1, exit.out, exit.err};
}

DevBackendRun run_dev_backend_command(const std::filesystem::path& database,
                                      std::vector<std::string> command) {
  command.insert(command.begin(), {"--db", database.string()});
  return run_dev_backend(std::move(command));
}

}  // namespace larkspire::support
