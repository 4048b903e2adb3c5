// The agent's standard streams when the service manager connects them to the journal: lines
// carry their priority prefix only on the stream that JOURNAL_STREAM names, and every other
// stream stays byte for byte as it is without a journal.
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/build_paths.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;

std::string device_and_inode(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path.string());
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Where JOURNAL_STREAM points in one row.
enum class Journal { kStdout, kStderr, kBoth, kOtherFile, kMalformed, kUnset };

struct Streams {
  std::filesystem::path out;
  std::filesystem::path err;
  std::map<std::string, std::string> env;  // JOURNAL_STREAM, when set
};

// Creates the two stream files (one shared file for kBoth) and the variable naming one of them.
Streams streams_for(Journal journal, const std::filesystem::path& dir) {
  Streams s{dir / "out", journal == Journal::kBoth ? dir / "out" : dir / "err", {}};
  std::filesystem::remove(s.out);
  std::filesystem::remove(s.err);
  support::write_file(s.out, "");
  support::write_file(s.err, "");
  support::write_file(dir / "other", "");
  switch (journal) {
    case Journal::kStdout:
    case Journal::kBoth:
      s.env["JOURNAL_STREAM"] = device_and_inode(s.out);
      break;
    case Journal::kStderr:
      s.env["JOURNAL_STREAM"] = device_and_inode(s.err);
      break;
    case Journal::kOtherFile:
      s.env["JOURNAL_STREAM"] = device_and_inode(dir / "other");
      break;
    case Journal::kMalformed:
      s.env["JOURNAL_STREAM"] = device_and_inode(s.out) + "x";
      break;
    case Journal::kUnset:
      break;
  }
  return s;
}

// The agent with its standard output and error appended to files, as the journal's socket
// would be: a shell opens them and replaces itself with the agent, so the pid is the agent's.
AgentProcess start_with_streams(const Streams& s, std::map<std::string, std::string> env) {
  for (const auto& [k, v] : s.env) env[k] = v;
  return AgentProcess("/bin/sh",
                      {"-c", "exec \"$0\" >>\"$1\" 2>>\"$2\"", support::agent_binary(),
                       s.out.string(), s.err.string()},
                      env);
}

const std::regex kJsonLine(
    R"re(\{"timestamp":"[^"]+","level":"(INFO|WARN|ERROR)","fields":\{.*\},"target":"larkspire_agent[a-z_:]*"\})re");

TEST(JournalStreamE2eTest, PrioritiesOnlyOnTheStreamThatJournalStreamNames) {
  const struct {
    Journal journal;
    bool out_prefixed;
    bool err_prefixed;
  } cases[] = {
      {Journal::kStdout, true, false},     {Journal::kStderr, false, true},
      {Journal::kBoth, true, true},        {Journal::kOtherFile, false, false},
      {Journal::kMalformed, false, false}, {Journal::kUnset, false, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string label = "row " + std::to_string(static_cast<int>(c.journal));
    // A running agent: INFO lines, and a WARN for a notification socket that does not exist.
    {
      const Streams s = streams_for(c.journal, dir.path());
      E2eFixture fixture;
      AgentProcess agent = start_with_streams(
          s, fixture.env({{"NOTIFY_SOCKET", (dir.path() / "no-socket").string()}}));
      // The shell catches SIGINT too until it has become the agent: wait for the agent's line.
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (support::read_file(s.out).find("service_notification_failed") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
      }
      stop_in_pause(agent);
      const AgentExit exit = agent.wait(20s);
      EXPECT_EQ(exit.status, 0) << label;
      const std::vector<std::string> lines = lines_of(support::read_file(s.out));
      ASSERT_GE(lines.size(), 3U) << label;
      bool warned = false;
      for (const std::string& line : lines) {
        std::string json = line;
        if (c.out_prefixed) {
          const std::string prefix = line.substr(0, 3);
          json = line.substr(3);
          std::smatch level;
          ASSERT_TRUE(std::regex_match(json, level, kJsonLine)) << label << line;
          const std::map<std::string, std::string> priority = {
              {"ERROR", "<3>"}, {"WARN", "<4>"}, {"INFO", "<6>"}};
          EXPECT_EQ(prefix, priority.at(level[1])) << label << line;
        }
        EXPECT_TRUE(std::regex_match(json, kJsonLine)) << label << line;
        const support::LoggedEvent event = support::parse_logged_event(json);
        warned |= event.level == "WARN" && event.name() == "service_notification_failed";
      }
      EXPECT_TRUE(warned) << label;
      if (s.err != s.out) {
        EXPECT_EQ(support::read_file(s.err), "") << label;
      }
    }
    // A fatal configuration error: the whole text on standard error, every line an error.
    {
      const Streams s = streams_for(c.journal, dir.path());
      AgentProcess agent =
          start_with_streams(s, {{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "30s"},
                                 {"LARKSPIRE_STATE_DIR", (dir.path() / "state").string()}});
      const AgentExit exit = agent.wait(20s);
      EXPECT_EQ(exit.status, 1) << label;
      const std::string text =
          "Error: invalid numeric value for LARKSPIRE_COLLECTION_INTERVAL_SECONDS\n\n"
          "Caused by:\n    invalid digit found in string\n";
      const std::string prefixed =
          "<3>Error: invalid numeric value for LARKSPIRE_COLLECTION_INTERVAL_SECONDS\n<3>\n"
          "<3>Caused by:\n<3>    invalid digit found in string\n";
      EXPECT_EQ(support::read_file(s.err), c.err_prefixed ? prefixed : text) << label;
      if (s.err != s.out) {
        EXPECT_EQ(support::read_file(s.out), "") << label;
      }
    }
  }
}

}  // namespace
}  // namespace larkspire::test
