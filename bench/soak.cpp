// Soak: the agent binary for 1,000 cycles at a zero-second interval against the test backend on
// loopback. The backend fails one request in ten after registration at random (half of them
// 503s, half transport errors: a connection closed without a reply or a reply cut off in its
// head), hands out a signed remote action every 50 cycles (and again in every poll until its
// result arrives, as a backend does) and a signed update manifest on each update check. The
// agent's memory, descriptors, children and state directory are read while it waits for a poll
// reply, so every sample is taken at the same point of a cycle. After the last cycle the faults
// stop and the agent runs clean cycles until it is stopped: by then every batch it collected
// must have been acknowledged (or still be pending, quarantined or evicted), every action run
// once and its result acknowledged.
//   soak [--cycles N] [--fault-percent P] [--actions-every N] [--seed S] [--env NAME=VALUE]...
// (defaults 1000 cycles, 10 %, an action every 50 cycles (0: none), seed 15; --env adds a
// variable to the agent's environment, e.g. to run it under a memory profiler's preload library)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "collectors/module_keys.h"
#include "model/telemetry_json.h"
#include "support/agent_process.h"
#include "support/backend_replies.h"
#include "support/ed25519_signer.h"
#include "support/files.h"
#include "support/process_table.h"
#include "support/remote_action_script.h"
#include "support/signed_manifest.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"
#include "sys/os_random.h"

namespace {

namespace fs = std::filesystem;
using larkspire::support::RecordedRequest;
using larkspire::support::ScriptedResponse;

constexpr std::string_view kApi = "/api/v1/agent";
constexpr const char* kDeviceId = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
constexpr const char* kManifestPath = "/releases/manifest.json";

// Every module but system.updates: a package manager's simulated upgrade costs this host about
// 2.5 s of CPU a pass, which over 1,000 cycles would be most of the soak and of a shared machine.
std::string soak_modules() {
  std::string json = "[";
  for (const std::string_view key : larkspire::collectors::kAllModuleKeys) {
    if (key == larkspire::collectors::kSystemUpdates) continue;
    if (json.size() > 1) json += ",";
    json += "{\"key\":\"" + std::string(key) + "\",\"is_enabled\":true}";
  }
  return json + "]";
}

std::size_t count(const std::map<std::string, std::size_t>& events, const std::string& name) {
  const auto found = events.find(name);
  return found == events.end() ? 0 : found->second;
}

struct Sample {
  std::uint64_t cycles = 0;  // cycles completed
  std::uint64_t rss_kib = 0;
  std::uint64_t anonymous_kib = 0;
  std::uint64_t file_kib = 0;
  std::size_t descriptors = 0;
  std::size_t children = 0;
  std::uintmax_t state_bytes = 0;
  std::size_t pending_batches = 0;
  std::string descriptor_targets;  // what each descriptor is open on
};

std::string descriptor_targets(pid_t pid) {
  std::map<int, std::string> targets;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_error;
    targets[std::stoi(it->path().filename().string())] =
        fs::read_symlink(it->path(), link_error).string();
  }
  std::string out;
  for (const auto& [fd, target] : targets) {
    out += (out.empty() ? "" : ", ") + std::to_string(fd) + " " + target;
  }
  return out;
}

std::uintmax_t bytes_below(const fs::path& dir, std::size_t& pending) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_error;
    if (!it->is_regular_file(size_error)) continue;
    const auto size = it->file_size(size_error);
    if (!size_error) bytes += size;
    if (it->path().parent_path().filename() == "buffer" && it->path().extension() == ".json") {
      ++pending;
    }
  }
  return bytes;
}

Sample sample(pid_t pid, const fs::path& state_dir, std::uint64_t cycles) {
  using namespace larkspire::support;
  Sample s{.cycles = cycles,
           .rss_kib = status_kib(pid, "VmRSS"),
           .anonymous_kib = status_kib(pid, "RssAnon"),
           .file_kib = status_kib(pid, "RssFile"),
           .descriptors = open_descriptors(pid),
           .children = child_processes(pid).size(),
           .descriptor_targets = {}};
  s.state_bytes = bytes_below(state_dir, s.pending_batches);
  s.descriptor_targets = descriptor_targets(pid);
  return s;
}

struct Action {
  larkspire::support::CommandDraft draft;
  std::uint64_t issued_in_cycle = 0;
  std::size_t starts_acknowledged = 0;
  std::size_t results_acknowledged = 0;
};

// The backend's side of the soak: faults, bookkeeping and samples. One instance answers every
// request through TestBackend's responder.
class SoakBackend {
 public:
  SoakBackend(std::uint64_t cycles, double fault_rate, std::uint64_t action_every,
              std::uint64_t seed, pid_t* agent_pid, fs::path state_dir, std::string manifest_origin)
      : cycles_(cycles),
        fault_rate_(fault_rate),
        action_every_(action_every),
        random_(seed),
        agent_pid_(agent_pid),
        state_dir_(std::move(state_dir)),
        manifest_url_(std::move(manifest_origin) + kManifestPath) {}

  [[nodiscard]] const larkspire::support::Ed25519Signer& update_signer() const {
    return update_signer_;
  }
  [[nodiscard]] std::string manifest_url() const { return manifest_url_; }

  std::optional<ScriptedResponse> answer(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    const std::string path = request.path;
    if (path == std::string(kApi) + "/register") {
      ++registrations_;
      return ScriptedResponse(
          201, std::string("{\"data\":{\"device_id\":\"") + kDeviceId +
                   "\",\"agent_token\":\"soak-token\",\"modules\":" + soak_modules() + "}}");
    }
    if (path == larkspire::support::kRemoteActionsPath) return poll(path);
    if (path == std::string(kApi) + "/telemetry") {
      if (const auto batch = larkspire::model::read_telemetry_batch(request.body)) {
        highest_uploaded_ = std::max(highest_uploaded_, batch->sequence_number + 1);
      }
    }
    if (auto fault = maybe_fault(path)) return fault;
    if (path == std::string(kApi) + "/telemetry") return telemetry(request);
    if (path == std::string(kApi) + "/configuration") {
      return ScriptedResponse(200, "{\"data\":{\"modules\":" + soak_modules() + "}}");
    }
    if (path == std::string(kApi) + "/heartbeat") return ScriptedResponse(204, "");
    if (path == kManifestPath) {
      ++manifests_served_;
      return ScriptedResponse(
          200, larkspire::support::signed_manifest_json(
                   update_signer_, {.version = "99.0.0",
                                    .url = "https://downloads.example.com/larkspire-99.0.0.deb"}));
    }
    for (auto& [id, action] : actions_) {
      if (path == larkspire::support::started_path(id)) {
        ++action.starts_acknowledged;
        return ScriptedResponse(200, larkspire::support::action_accepted(id));
      }
      if (path == larkspire::support::result_path(id)) {
        ++action.results_acknowledged;
        return ScriptedResponse(200, larkspire::support::action_accepted(id));
      }
    }
    ++unexpected_;
    return ScriptedResponse(404, "");
  }

  // True once the clean cycle after the last one is over.
  bool drained() {
    std::lock_guard lock(mutex_);
    return cycle_begun_ && cycles_begun_ > cycles_;
  }

  void report(const std::map<std::string, std::size_t>& events, std::uint64_t collected) {
    std::lock_guard lock(mutex_);
    std::printf("\nsamples (taken while the agent waits for a poll reply)\n");
    std::printf("%8s %10s %10s %10s %6s %9s %12s %8s\n", "cycles", "rss KiB", "anon KiB",
                "file KiB", "fds", "children", "state bytes", "pending");
    for (const Sample& s : samples_) {
      std::printf("%8llu %10llu %10llu %10llu %6zu %9zu %12llu %8zu\n",
                  static_cast<unsigned long long>(s.cycles),
                  static_cast<unsigned long long>(s.rss_kib),
                  static_cast<unsigned long long>(s.anonymous_kib),
                  static_cast<unsigned long long>(s.file_kib), s.descriptors, s.children,
                  static_cast<unsigned long long>(s.state_bytes), s.pending_batches);
    }
    if (!samples_.empty()) {
      std::printf("descriptors after %llu cycles: %s\n",
                  static_cast<unsigned long long>(samples_[samples_.size() > 1 ? 1 : 0].cycles),
                  samples_[samples_.size() > 1 ? 1 : 0].descriptor_targets.c_str());
      std::printf("descriptors after %llu cycles: %s\n",
                  static_cast<unsigned long long>(samples_.back().cycles),
                  samples_.back().descriptor_targets.c_str());
    }
    std::printf(
        "\nrequests after registration: %zu, failed on purpose: %zu (%zu connections "
        "closed without a reply, %zu replies cut off in the head, %zu 503)\n",
        requests_, closed_ + cut_off_ + unavailable_, closed_, cut_off_, unavailable_);
    std::printf(
        "of the connections closed without a reply, %zu were followed at once by a request "
        "for the same path (libcurl sending it again on a fresh connection)\n",
        sent_again_);
    std::printf("registrations %zu, manifests served %zu, unexpected requests %zu\n",
                registrations_, manifests_served_, unexpected_);

    std::printf("\nbatches collected (sequence numbers handed out, one a cycle): %llu\n",
                static_cast<unsigned long long>(collected));
    std::printf("batches acknowledged (distinct sequence numbers answered 202): %zu\n",
                acknowledged_.size());
    std::printf("  resent after acknowledgement (answered duplicate): %zu\n", duplicates_);
    std::printf("  a sequence number under two idempotency keys: %zu\n", reused_sequences_);
    std::uint64_t missing = 0;
    for (std::uint64_t s = 0; s < collected; ++s) missing += acknowledged_.count(s) == 0 ? 1 : 0;
    std::printf("  sequence numbers below %llu never acknowledged: %llu\n",
                static_cast<unsigned long long>(collected),
                static_cast<unsigned long long>(missing));

    // The agent runs an action right after its start was acknowledged (and only then), so
    // acknowledged starts count the runs.
    std::size_t runs = 0;
    std::size_t run_twice = 0;
    std::size_t results = 0;
    std::size_t result_repeats = 0;
    for (const auto& [id, action] : actions_) {
      runs += action.starts_acknowledged;
      run_twice += action.starts_acknowledged > 1 ? 1 : 0;
      results += action.results_acknowledged > 0 ? 1 : 0;
      result_repeats += action.results_acknowledged > 1 ? action.results_acknowledged - 1 : 0;
    }
    std::printf("\nactions issued: %zu\n", actions_.size());
    std::printf(
        "actions executed (starts acknowledged): %zu; actions executed more than once: %zu\n", runs,
        run_twice);
    std::printf(
        "results acknowledged: %zu actions (%zu results sent again after one was "
        "acknowledged)\n",
        results, result_repeats);
    std::printf(
        "in the agent's log: remote_action_completed %zu, remote_action_result_replayed "
        "%zu\n",
        count(events, "INFO remote_action_completed"),
        count(events, "INFO remote_action_result_replayed"));

    std::printf("\nagent events:");
    for (const auto& [name, count] : events) std::printf(" %s=%zu", name.c_str(), count);
    std::printf("\n");
  }

 private:
  std::optional<ScriptedResponse> maybe_fault(const std::string& path) {
    ++requests_;
    if (!closed_path_.empty() && closed_path_ == path) ++sent_again_;
    closed_path_.clear();
    if (!faults_on_ || std::uniform_real_distribution<double>(0, 1)(random_) >= fault_rate_) {
      return std::nullopt;
    }
    switch (std::uniform_int_distribution<int>(0, 3)(random_)) {
      case 0:
        ++closed_;
        closed_path_ = path;
        return ScriptedResponse::raw_bytes("");
      case 1:
        ++cut_off_;
        return ScriptedResponse::raw_bytes("HTTP/1.1 200 OK\r\nContent-Le");
      default:
        ++unavailable_;
        return ScriptedResponse(503, "");
    }
  }

  // Cycles completed, as the agent counts them: each cycle hands out one sequence number (from
  // 0, in one run of the agent) and buffers its batch before it sends it, and the poll opens the
  // next cycle. The last number is the highest of a batch file still in the buffer (pending or
  // quarantined) or of an upload. (identity.json holds a bound reserved ahead of the numbers,
  // and counting polls would not do: libcurl sends a request again at once when a reused
  // connection closes before any reply.)
  std::uint64_t cycles_completed() const {
    std::uint64_t completed = highest_uploaded_;
    for (const fs::path& dir : {state_dir_ / "buffer", state_dir_ / "buffer" / "rejected"}) {
      std::error_code ec;
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 20 || name.find_first_not_of("0123456789") < 20) continue;
        completed = std::max<std::uint64_t>(completed, std::stoull(name.substr(0, 20)) + 1);
      }
    }
    return completed;
  }

  std::optional<ScriptedResponse> poll(const std::string& path) {
    const std::uint64_t completed = cycles_completed();
    const bool new_cycle = !cycle_begun_ || completed > cycles_begun_;
    cycle_begun_ = true;
    cycles_begun_ = completed;
    if (new_cycle) {
      if (completed <= 1 || completed % 100 == 0 || completed == cycles_) {
        samples_.push_back(sample(*agent_pid_, state_dir_, completed));
      }
      if (completed == cycles_) faults_on_ = false;  // one clean cycle to drain
      const std::uint64_t cycle = completed + 1;
      if (action_every_ > 0 && cycle % action_every_ == 0 && cycle <= cycles_) {
        Action action{.draft = larkspire::support::CommandDraft::valid_now(),
                      .issued_in_cycle = cycle};
        action.draft.action_id = larkspire::sys::new_uuid_v4().to_string();
        action.draft.nonce = larkspire::sys::new_uuid_v4().to_string();
        actions_.emplace(action.draft.action_id, action);
      }
    }
    if (auto fault = maybe_fault(path)) return fault;
    std::vector<std::string> envelopes;
    for (const auto& [id, action] : actions_) {
      if (action.results_acknowledged == 0) {
        envelopes.push_back(larkspire::support::signed_envelope(action.draft, action_signer_));
      }
    }
    return ScriptedResponse(200, larkspire::support::poll_reply(
                                     "soak-key", action_signer_.public_key_text(), envelopes));
  }

  ScriptedResponse telemetry(const RecordedRequest& request) {
    const auto batch = larkspire::model::read_telemetry_batch(request.body);
    if (!batch) {
      ++unexpected_;
      return ScriptedResponse(422, "");
    }
    const std::string key = batch->idempotency_key.to_string();
    const bool duplicate = keys_.count(key) > 0;
    if (duplicate) {
      ++duplicates_;
    } else {
      keys_.insert(key);
      if (!acknowledged_.insert(batch->sequence_number).second) ++reused_sequences_;
    }
    return ScriptedResponse(202, larkspire::support::telemetry_accepted(
                                     larkspire::sys::new_uuid_v4().to_string(), duplicate));
  }

  const std::uint64_t cycles_;
  const double fault_rate_;
  const std::uint64_t action_every_;  // 0: no actions
  std::mt19937_64 random_;
  pid_t* agent_pid_;
  const fs::path state_dir_;
  const std::string manifest_url_;
  const larkspire::support::Ed25519Signer action_signer_ =
      larkspire::support::Ed25519Signer::with_seed_byte(7);
  const larkspire::support::Ed25519Signer update_signer_ =
      larkspire::support::Ed25519Signer::with_seed_byte(11);

  std::mutex mutex_;
  bool faults_on_ = true;
  bool cycle_begun_ = false;
  std::uint64_t cycles_begun_ = 0;  // cycles completed when the latest cycle began
  std::uint64_t highest_uploaded_ = 0;  // one above the highest sequence number uploaded
  std::vector<Sample> samples_;
  std::map<std::string, Action> actions_;
  std::set<std::string> keys_;
  std::set<std::uint64_t> acknowledged_;
  std::size_t requests_ = 0;
  std::size_t closed_ = 0;
  std::size_t unavailable_ = 0;
  std::size_t cut_off_ = 0;
  std::size_t sent_again_ = 0;  // requests for the path whose connection was just closed
  std::string closed_path_;
  std::size_t registrations_ = 0;
  std::size_t manifests_served_ = 0;
  std::size_t unexpected_ = 0;
  std::size_t duplicates_ = 0;
  std::size_t reused_sequences_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t cycles = 1000;
  double fault_percent = 10;
  std::uint64_t action_every = 50;
  std::uint64_t seed = 15;
  std::map<std::string, std::string> extra_env;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--cycles") {
      cycles = std::stoull(argv[i + 1]);
    } else if (name == "--fault-percent") {
      fault_percent = std::stod(argv[i + 1]);
    } else if (name == "--actions-every") {
      action_every = std::stoull(argv[i + 1]);
    } else if (name == "--env") {
      const std::string assignment = argv[i + 1];
      const auto equals = assignment.find('=');
      extra_env[assignment.substr(0, equals)] =
          equals == std::string::npos ? "" : assignment.substr(equals + 1);
    } else if (name == "--seed") {
      seed = std::stoull(argv[i + 1]);
    } else {
      (void)std::fprintf(
          stderr,
          "usage: soak [--cycles N] [--fault-percent P] [--actions-every N] [--seed S] "
          "[--env NAME=VALUE]...\n");
      return 2;
    }
  }
  std::printf(
      "soak: %llu cycles at a zero-second interval, %.0f %% of requests after "
      "registration failed at random (seed %llu), a signed action every %llu cycles\n",
      static_cast<unsigned long long>(cycles), fault_percent, static_cast<unsigned long long>(seed),
      static_cast<unsigned long long>(action_every));
  (void)std::fflush(stdout);

  larkspire::support::TempDir dir;
  const fs::path state_dir = dir.path() / "state";
  pid_t agent_pid = 0;
  larkspire::support::TestBackend backend;
  auto soak = std::make_shared<SoakBackend>(cycles, fault_percent / 100, action_every, seed,
                                            &agent_pid, state_dir, backend.origin());
  const auto started = std::chrono::steady_clock::now();
  std::map<std::string, std::string> env = {
      {"LARKSPIRE_BACKEND_URL", backend.base_url()},
      {"LARKSPIRE_STATE_DIR", state_dir.string()},
      {"LARKSPIRE_REGISTRATION_CODE", "soak"},
      {"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "0"},
      {"LARKSPIRE_REQUEST_TIMEOUT_SECONDS", "5"},
      {"LARKSPIRE_UPDATE_MANIFEST_URL", soak->manifest_url()},
      {"LARKSPIRE_UPDATE_PUBLIC_KEY", soak->update_signer().public_key_text()}};
  for (const auto& [name, value] : extra_env) env[name] = value;
  larkspire::support::AgentProcess agent(env);
  agent_pid = agent.pid();
  // The agent cannot reach the backend before it has been started, so setting the responder
  // now is in time for the registration.
  backend.set_responder([soak](const RecordedRequest& r) { return soak->answer(r); });

  // Drain the agent's output all along, so it never blocks on a full pipe.
  const auto limit = started + std::chrono::minutes(120);
  while (!soak->drained() && std::chrono::steady_clock::now() < limit &&
         !larkspire::support::process_gone(agent.pid(), std::chrono::milliseconds(0))) {
    (void)agent.wait_for_output("\x01", std::chrono::milliseconds(20));
  }
  agent.send_signal(SIGINT);
  const larkspire::support::AgentExit exit = agent.wait(std::chrono::seconds(60));
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::map<std::string, std::size_t> events;
  for (const std::string& line : exit.lines()) {
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.contains("fields")) {
      ++events["<not a log line>"];
      continue;
    }
    ++events[json.value("level", "") + " " + json["fields"].value("message", "")];
  }
  std::uint64_t collected = 0;
  const auto identity = nlohmann::json::parse(
      larkspire::support::read_file(state_dir / "identity.json"), nullptr, false);
  if (identity.is_object()) collected = identity.value("next_sequence", std::uint64_t{0});

  std::printf("agent ended with status %d, signal %d, after %.0f s\n", exit.status, exit.signal,
              seconds);
  std::size_t pending = 0;
  const std::uintmax_t state_bytes = bytes_below(state_dir, pending);
  std::size_t quarantined = 0;
  std::size_t temporary = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(state_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().parent_path().filename() == "rejected") ++quarantined;
    if (it->path().extension() == ".tmp") ++temporary;
  }
  std::printf(
      "after the stop: state directory %llu bytes, %zu batches pending, %zu quarantined, "
      "%zu temporary files\n",
      static_cast<unsigned long long>(state_bytes), pending, quarantined, temporary);
  soak->report(events, collected);
  return exit.status == 0 ? 0 : 1;
}
