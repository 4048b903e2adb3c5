// Resident memory of the real agent binary, split into anonymous and file-backed pages and, for
// the file-backed part, by the mapped file (shared libraries above all). Three runs:
//   agent_rss diagnostics            one diagnostics pass (sampled until the process ends)
//   agent_rss service [N] [--tls]    N service cycles (default 100) at a zero interval with every
//                                    module but system.updates enabled (add it with --updates:
//                                    its apt-get run from this host's PATH costs seconds), against
//                                    the test backend on loopback; also prints the CPU of the agent
//                                    with its reaped children, how often apt-get ran (children seen
//                                    under /proc), the bytes the agent wrote to storage and how
//                                    often it replaced identity.json; --receipts N starts it with
//                                    N receipts of "diagnostics.collect" results in its state, as a
//                                    device has after weeks of remote actions (512 fill the list)
//   agent_rss hostile                one service cycle in which the configuration, the
//                                    remote-action poll and the update manifest are each a reply
//                                    just under the reply cap, packed with as many JSON values as
//                                    it holds ([0,0,...]); sampled once the cycle has handled them
// With --tls the backend speaks HTTPS with a certificate from a test CA; the agent trusts it
// because this program shows it a copy of /etc/ssl/certs that also holds the test CA, in a
// private mount namespace (root only; the system's directory is never changed).
// --env NAME=VALUE adds a variable to the agent's otherwise clean environment, for measuring
// settings a service unit could make; --agent PATH measures another build of the agent.
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "actions/diagnostics_collect.h"
#include "api/http_client.h"
#include "collectors/module_keys.h"
#include "identity/state_store.h"
#include "support/agent_process.h"
#include "support/backend_replies.h"
#include "support/build_paths.h"
#include "support/files.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"
#include "support/test_certificates.h"
#include "sys/os_random.h"

namespace {

namespace fs = std::filesystem;
using larkspire::support::AgentProcess;

std::string agent_binary = larkspire::support::agent_binary();

struct Mapping {
  std::uint64_t rss_kib = 0;
  std::uint64_t anonymous_kib = 0;
};

struct Memory {
  std::uint64_t peak_kib = 0;  // VmHWM
  std::uint64_t rss_kib = 0;
  std::uint64_t anonymous_kib = 0;         // RssAnon
  std::uint64_t file_kib = 0;              // RssFile
  std::uint64_t shmem_kib = 0;             // RssShmem
  std::uint64_t proportional_kib = 0;      // Pss: shared pages divided among their processes
  std::map<std::string, Mapping> by_name;  // mapped file's name, or [heap], [stack], [anon]
};

std::uint64_t status_field(const std::string& status, const std::string& name) {
  const auto at = status.find("\n" + name + ":");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + name.size() + 2));
}

// False when the process has gone.
bool read_memory(pid_t pid, Memory& memory) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string status = "\n" + larkspire::support::read_file(proc + "/status");
  std::ifstream smaps(proc + "/smaps");
  if (status.size() < 2 || !smaps) return false;
  Memory read;
  read.peak_kib = status_field(status, "VmHWM");
  read.rss_kib = status_field(status, "VmRSS");
  read.anonymous_kib = status_field(status, "RssAnon");
  read.file_kib = status_field(status, "RssFile");
  read.shmem_kib = status_field(status, "RssShmem");
  read.proportional_kib =
      status_field("\n" + larkspire::support::read_file(proc + "/smaps_rollup"), "Pss");
  std::string name;
  for (std::string line; std::getline(smaps, line);) {
    const auto colon = line.find(':');
    const bool header = colon == std::string::npos || line.find(' ') < colon;
    if (header) {
      // address perms offset device inode [name]
      std::istringstream fields(line);
      std::string skip;
      for (int i = 0; i < 5; ++i) fields >> skip;
      std::getline(fields >> std::ws, name);
      if (name.empty()) name = "[anon]";
      if (name.front() == '/') name = fs::path(name).filename().string();
      continue;
    }
    const std::string key = line.substr(0, colon);
    if (key == "Rss") read.by_name[name].rss_kib += std::stoull(line.substr(colon + 1));
    if (key == "Anonymous") read.by_name[name].anonymous_kib += std::stoull(line.substr(colon + 1));
  }
  if (read.rss_kib == 0) return false;
  memory = std::move(read);
  return true;
}

void print(const char* title, const Memory& m) {
  std::printf("%s\n", title);
  std::printf(
      "  peak resident %llu KiB; at the sample: resident %llu KiB = anonymous %llu + "
      "file-backed %llu + shared %llu\n",
      static_cast<unsigned long long>(m.peak_kib), static_cast<unsigned long long>(m.rss_kib),
      static_cast<unsigned long long>(m.anonymous_kib), static_cast<unsigned long long>(m.file_kib),
      static_cast<unsigned long long>(m.shmem_kib));
  std::printf(
      "  proportional share (Pss: each file page divided among the processes mapping it): "
      "%llu KiB\n",
      static_cast<unsigned long long>(m.proportional_kib));
  std::vector<std::pair<std::string, Mapping>> rows(m.by_name.begin(), m.by_name.end());
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.second.rss_kib > b.second.rss_kib; });
  std::printf("  %-34s %9s %9s %9s\n", "mapping", "resident", "file", "anonymous");
  for (const auto& [name, mapping] : rows) {
    if (mapping.rss_kib < 64) continue;
    std::printf("  %-34s %9llu %9llu %9llu\n", name.c_str(),
                static_cast<unsigned long long>(mapping.rss_kib),
                static_cast<unsigned long long>(mapping.rss_kib - mapping.anonymous_kib),
                static_cast<unsigned long long>(mapping.anonymous_kib));
  }
  std::printf("  (mappings under 64 KiB not listed)\n");
  std::fflush(stdout);
}

struct CpuTicks {
  std::uint64_t own = 0;       // utime + stime
  std::uint64_t children = 0;  // cutime + cstime of children reaped so far, utime + stime of
                               // those still running (the size-query helper lives for the run)
};

// utime, stime, cutime and cstime of a process (zeros once it is gone).
std::array<std::uint64_t, 4> stat_times(const std::string& pid) {
  const std::string stat = larkspire::support::read_file("/proc/" + pid + "/stat");
  std::array<std::uint64_t, 4> times{};
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return times;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  for (std::uint64_t& t : times) fields >> t;
  return times;
}

// CPU time of the process so far, in clock ticks.
CpuTicks cpu_ticks(pid_t pid) {
  const auto self = stat_times(std::to_string(pid));
  CpuTicks ticks{.own = self[0] + self[1], .children = self[2] + self[3]};
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::istringstream children(larkspire::support::read_file(task.path() / "children"));
    for (std::string child; children >> child;) {
      const auto times = stat_times(child);
      ticks.children += times[0] + times[1];
    }
  }
  return ticks;
}

double ticks_to_ms(std::uint64_t ticks) {
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Bytes the process caused to be sent to storage so far (write_bytes of /proc/PID/io).
std::uint64_t storage_write_bytes(pid_t pid) {
  return status_field("\n" + larkspire::support::read_file("/proc/" + std::to_string(pid) + "/io"),
                      "write_bytes");
}

// Adds the direct children of `pid` that run apt-get. A run lasts seconds, so polling every few
// milliseconds sees each one.
void note_apt_get_children(pid_t pid, std::set<std::string>& seen) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::istringstream children(
      larkspire::support::read_file(proc + "/task/" + std::to_string(pid) + "/children"));
  for (std::string child; children >> child;) {
    if (larkspire::support::read_file("/proc/" + child + "/comm") == "apt-get\n") {
      seen.insert(child);
    }
  }
}

// Every module, system.updates only when asked: apt-get --simulate dominates a cycle's cost.
std::string modules_json(bool with_updates) {
  std::string json = "[";
  for (const std::string_view key : larkspire::collectors::kAllModuleKeys) {
    if (key == larkspire::collectors::kSystemUpdates && !with_updates) continue;
    if (json.size() > 1) json += ",";
    json += "{\"key\":\"" + std::string(key) + "\",\"is_enabled\":true}";
  }
  return json + "]";
}

// A copy of /etc/ssl/certs with the test CA added to the bundle and as a hashed link, mounted
// over the original for this process and its children.
void trust_test_ca(larkspire::support::PrivateMounts& mounts,
                   const larkspire::support::TestCertificates& authority, const fs::path& scratch) {
  const fs::path system = "/etc/ssl/certs";
  const fs::path copy = scratch / "certs";
  fs::create_directories(copy);
  for (const auto& entry : fs::directory_iterator(system)) {
    const fs::path target = copy / entry.path().filename();
    if (entry.is_symlink()) {
      fs::create_symlink(fs::read_symlink(entry.path()), target);
    } else if (entry.is_regular_file()) {
      fs::copy_file(entry.path(), target);
    }
  }
  const std::string pem = larkspire::support::read_file(authority.ca_file());
  std::ofstream(copy / "ca-certificates.crt", std::ios::app) << pem;
  larkspire::support::write_file(copy / authority.ca_hashed_name(), pem);
  mounts.bind(copy, system);
}

int diagnostics(const std::map<std::string, std::string>& extra_env) {
  larkspire::support::TempDir dir;
  std::map<std::string, std::string> env = extra_env;
  env.insert({{"LARKSPIRE_STATE_DIR", (dir.path() / "state").string()},
              {"LARKSPIRE_DIAGNOSTICS", "true"}});
  AgentProcess agent(agent_binary, {}, env);
  Memory peak;
  Memory sample;
  while (read_memory(agent.pid(), sample)) {
    if (sample.rss_kib >= peak.rss_kib) peak = sample;
    peak.peak_kib = std::max(peak.peak_kib, sample.peak_kib);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const auto exit = agent.wait(std::chrono::seconds(60));
  if (exit.status != 0) {
    std::fprintf(stderr, "diagnostics run failed: %s\n", exit.err.c_str());
    return 1;
  }
  print("diagnostics run (the sample with the largest resident size)", peak);
  return 0;
}

// A fresh identity in `state_dir` holding `receipts` receipts of succeeded "diagnostics.collect"
// actions, each with this host's diagnostics as its result.
bool seed_receipts(const fs::path& state_dir, std::size_t receipts) {
  const larkspire::identity::StateStore store(state_dir);
  auto state = store.load_or_create();
  if (!state) return false;
  const larkspire::base::FreeForm result = larkspire::actions::collect_diagnostics("/");
  for (std::size_t i = 0; i < receipts; ++i) {
    state->action_receipts.push_back(
        {.action_id = larkspire::sys::new_uuid_v4(),
         .result = {.nonce = larkspire::sys::new_uuid_v4(),
                    .status = larkspire::model::AgentActionResultStatus::kSucceeded,
                    .result = result,
                    .error_code = std::nullopt,
                    .error_message = std::nullopt}});
  }
  return static_cast<bool>(store.save(*state));
}

// Counts replacements of identity.json (a rename onto the name) in a directory. The queue merges
// an event into an identical one before it, so the temporary's close is watched too: it comes
// between two renames and keeps each of them apart.
class IdentityWrites {
 public:
  explicit IdentityWrites(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_Q_OVERFLOW);
  }
  ~IdentityWrites() {
    if (fd_ >= 0) ::close(fd_);
  }
  IdentityWrites(const IdentityWrites&) = delete;
  IdentityWrites& operator=(const IdentityWrites&) = delete;

  // Writes seen since the last call.
  std::size_t drain() {
    std::size_t writes = 0;
    alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
    for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, buffer.data(), buffer.size())) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        if ((event->mask & IN_Q_OVERFLOW) != 0) std::fprintf(stderr, "inotify: events lost\n");
        if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 &&
            std::string(event->name) == "identity.json") {
          ++writes;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return writes;
  }

 private:
  int fd_;
};

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

int service(std::size_t cycles, bool tls, bool with_updates, std::size_t receipts,
            const std::map<std::string, std::string>& extra_env) {
  larkspire::support::TempDir dir;
  const fs::path state_dir = dir.path() / "state";
  if (receipts > 0 && !seed_receipts(state_dir, receipts)) {
    std::fprintf(stderr, "could not write a state with %zu receipts\n", receipts);
    return 1;
  }
  fs::create_directories(state_dir);
  IdentityWrites identity_writes(state_dir);
  std::unique_ptr<larkspire::support::PrivateMounts> mounts;
  std::unique_ptr<larkspire::support::TestCertificates> authority;
  std::unique_ptr<larkspire::support::TestBackend> backend;
  if (tls) {
    std::string why_not;
    mounts = larkspire::support::PrivateMounts::enter(why_not);
    if (!mounts) {
      std::printf("service run over https: skipped, %s\n", why_not.c_str());
      return 0;
    }
    authority = std::make_unique<larkspire::support::TestCertificates>();
    trust_test_ca(*mounts, *authority, dir.path());
    backend = std::make_unique<larkspire::support::TestBackend>(authority->issue("backend"));
  } else {
    backend = std::make_unique<larkspire::support::TestBackend>();
  }
  const std::string modules = modules_json(with_updates);
  backend->set_default("POST", "/api/v1/agent/register",
                       larkspire::support::ScriptedResponse(
                           201,
                           "{\"data\":{\"device_id\":\"7d444840-9dc0-11d1-b245-5ffdce74fad2\","
                           "\"agent_token\":\"bench\",\"modules\":" +
                               modules + "}}"));
  backend->set_default(
      "GET", "/api/v1/agent/configuration",
      larkspire::support::ScriptedResponse(200, "{\"data\":{\"modules\":" + modules + "}}"));
  backend->set_default("POST", "/api/v1/agent/heartbeat",
                       larkspire::support::ScriptedResponse(204, ""));
  backend->set_default(
      "POST", "/api/v1/agent/telemetry",
      larkspire::support::ScriptedResponse(
          202, larkspire::support::telemetry_accepted(larkspire::support::numbered_batch_id(1))));
  // An empty poll signed by the RFC 8032 test key, trusted on first use.
  backend->set_default(
      "GET", "/api/v1/agent/remote-actions",
      larkspire::support::ScriptedResponse(
          200,
          "{\"data\":{\"server_time\":\"2026-01-01T00:00:00Z\",\"signing_key_id\":\"bench\","
          "\"signing_public_key\":\"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo\","
          "\"actions\":[]}}"));

  std::map<std::string, std::string> env = extra_env;
  env.insert({{"LARKSPIRE_STATE_DIR", state_dir.string()},
              {"LARKSPIRE_BACKEND_URL", backend->base_url()},
              {"LARKSPIRE_REGISTRATION_CODE", "bench"},
              {"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "0"}});
  AgentProcess agent(agent_binary, {}, env);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  std::string out;
  std::optional<CpuTicks> first_ticks;
  std::uint64_t first_write_bytes = 0;
  std::set<std::string> apt_get_runs;
  std::size_t apt_get_runs_in_first = 0;
  while (count(out = agent.output_so_far(), "telemetry_batch_accepted") < cycles) {
    note_apt_get_children(agent.pid(), apt_get_runs);
    if (!first_ticks && count(out, "telemetry_batch_accepted") >= 1) {
      first_ticks = cpu_ticks(agent.pid());
      first_write_bytes = storage_write_bytes(agent.pid());
      apt_get_runs_in_first = apt_get_runs.size();
      identity_writes.drain();
    }
    if (std::chrono::steady_clock::now() > deadline ||
        !fs::exists("/proc/" + std::to_string(agent.pid()) + "/status")) {
      std::fprintf(stderr, "the agent did not reach %zu cycles:\n%s\n", cycles, out.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const CpuTicks last_ticks = cpu_ticks(agent.pid());
  const std::uint64_t last_write_bytes = storage_write_bytes(agent.pid());
  const std::size_t later_identity_writes = identity_writes.drain();
  const double later_cycles = static_cast<double>(cycles - 1);
  const double cpu_ms_per_cycle = ticks_to_ms(last_ticks.own - first_ticks->own) / later_cycles;
  const double all_ms = ticks_to_ms(last_ticks.own + last_ticks.children);
  const double later_all_ms_per_cycle =
      ticks_to_ms(last_ticks.own + last_ticks.children - first_ticks->own - first_ticks->children) /
      later_cycles;
  const double write_bytes_per_cycle =
      static_cast<double>(last_write_bytes - first_write_bytes) / later_cycles;
  Memory busy;
  read_memory(agent.pid(), busy);
  // A zero interval leaves no pause to look at. A failed delivery makes the agent wait 2 s
  // before its next cycle, as it rests between cycles in service: sample it there.
  backend->set_default("POST", "/api/v1/agent/telemetry",
                       larkspire::support::ScriptedResponse(503, ""));
  while (count(out = agent.output_so_far(), "backend_unavailable") == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the agent did not pause:\n%s\n", out.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Memory resting;
  read_memory(agent.pid(), resting);
  agent.send_signal(SIGINT);
  static_cast<void>(agent.wait(std::chrono::seconds(30)));
  const std::string title = "service run over " + std::string(tls ? "https" : "http") + ", after " +
                            std::to_string(cycles) + " cycles";
  std::printf("%s, sampled in the middle of a cycle: resident %llu KiB, anonymous %llu KiB\n",
              title.c_str(), static_cast<unsigned long long>(busy.rss_kib),
              static_cast<unsigned long long>(busy.anonymous_kib));
  std::printf("%s: CPU %.2f ms per cycle (user and system, over the last %zu cycles)\n",
              title.c_str(), cpu_ms_per_cycle, cycles - 1);
  std::printf(
      "%s: with reaped children: CPU %.1f ms in total, %.2f ms per cycle; over the last %zu "
      "cycles %.2f ms per cycle; apt-get ran %zu times (%zu after the first cycle); "
      "write_bytes %.0f per cycle over the last %zu cycles; identity.json written %.1f times "
      "per 100 cycles over them; %zu receipts\n",
      title.c_str(), all_ms, all_ms / static_cast<double>(cycles), cycles - 1,
      later_all_ms_per_cycle, apt_get_runs.size(), apt_get_runs.size() - apt_get_runs_in_first,
      write_bytes_per_cycle, cycles - 1,
      100.0 * static_cast<double>(later_identity_writes) / later_cycles, receipts);
  print((title + ", resting in the pause before the next cycle").c_str(), resting);
  return 0;
}

// A JSON array of zeros (the most values per byte) that with `around` makes exactly `size` bytes.
std::string packed_zeros(std::size_t size, std::size_t around) {
  std::string body = "[0";
  while (body.size() + 2 + around < size) body += ",0";
  return body + "]";
}

int hostile(const std::map<std::string, std::string>& extra_env) {
  // Just under the cap, so every reply is read in full and parsed.
  const std::size_t size = larkspire::api::HttpClient::kMaxReplyBodyBytes - 1;
  const std::string enveloped = "{\"data\":" + packed_zeros(size, 10) + "}";
  const std::string bare = packed_zeros(size, 0);
  larkspire::support::TempDir dir;
  larkspire::support::TestBackend backend;
  backend.set_default("POST", "/api/v1/agent/register",
                      larkspire::support::ScriptedResponse(
                          201,
                          "{\"data\":{\"device_id\":\"7d444840-9dc0-11d1-b245-5ffdce74fad2\","
                          "\"agent_token\":\"bench\",\"modules\":" +
                              modules_json(false) + "}}"));
  backend.set_default("GET", "/api/v1/agent/configuration",
                      larkspire::support::ScriptedResponse(200, enveloped));
  backend.set_default("GET", "/api/v1/agent/remote-actions",
                      larkspire::support::ScriptedResponse(200, enveloped));
  backend.set_default("GET", "/manifest.json", larkspire::support::ScriptedResponse(200, bare));
  backend.set_default("POST", "/api/v1/agent/heartbeat",
                      larkspire::support::ScriptedResponse(204, ""));
  backend.set_default("POST", "/api/v1/agent/telemetry",
                      larkspire::support::ScriptedResponse(503, ""));
  std::map<std::string, std::string> env = extra_env;
  env.insert({{"LARKSPIRE_STATE_DIR", (dir.path() / "state").string()},
              {"LARKSPIRE_BACKEND_URL", backend.base_url()},
              {"LARKSPIRE_REGISTRATION_CODE", "bench"},
              {"LARKSPIRE_UPDATE_MANIFEST_URL", backend.origin() + "/manifest.json"},
              {"LARKSPIRE_UPDATE_PUBLIC_KEY", "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"}});
  AgentProcess agent(agent_binary, {}, env);
  // The poll comes after the configuration and the update check in a cycle; its failure
  // makes the agent pause, where it is sampled.
  if (!agent.wait_for_output("backend_unavailable", std::chrono::minutes(2))) {
    std::fprintf(stderr, "the agent did not finish its cycle:\n%s\n",
                 agent.output_so_far().c_str());
    return 1;
  }
  const std::string out = agent.output_so_far();
  Memory resting;
  read_memory(agent.pid(), resting);
  agent.send_signal(SIGINT);
  static_cast<void>(agent.wait(std::chrono::seconds(30)));
  for (const char* refused : {"agent_configuration_refresh_failed", "agent_update_check_failed",
                              "remote_action_processing_failed"}) {
    if (count(out, refused) == 0) {
      std::fprintf(stderr, "the agent did not refuse a hostile reply (%s):\n%s\n", refused,
                   out.c_str());
      return 1;
    }
  }
  std::printf("three hostile replies of %zu bytes (%zu JSON values each), target under 32768 KiB\n",
              size, (size - 10) / 2);
  print("after handling them, resting in the pause", resting);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || (args[0] != "diagnostics" && args[0] != "service" && args[0] != "hostile")) {
    std::fprintf(stderr,
                 "usage: agent_rss diagnostics [--agent PATH] [--env NAME=VALUE]...\n"
                 "       agent_rss service [CYCLES] [--tls] [--updates] [--receipts N] "
                 "[--agent PATH] [--env NAME=VALUE]...\n"
                 "       agent_rss hostile [--agent PATH] [--env NAME=VALUE]...\n");
    return 2;
  }
  std::size_t cycles = 100;
  bool tls = false;
  bool with_updates = false;
  std::size_t receipts = 0;
  std::map<std::string, std::string> env;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--tls") {
      tls = true;
    } else if (args[i] == "--updates") {
      with_updates = true;
    } else if (args[i] == "--receipts" && i + 1 < args.size()) {
      receipts = std::stoul(args[++i]);
    } else if (args[i] == "--agent" && i + 1 < args.size()) {
      agent_binary = args[++i];
    } else if (args[i] == "--env" && i + 1 < args.size()) {
      const std::string& assignment = args[++i];
      const auto equals = assignment.find('=');
      env[assignment.substr(0, equals)] =
          equals == std::string::npos ? "" : assignment.substr(equals + 1);
    } else {
      cycles = std::stoul(args[i]);
    }
  }
  if (args[0] == "hostile") return hostile(env);
  return args[0] == "diagnostics" ? diagnostics(env)
                                  : service(cycles, tls, with_updates, receipts, env);
}
