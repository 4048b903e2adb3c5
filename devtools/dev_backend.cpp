// larkspire-dev-backend: a small in-memory backend for running the agent end to end on one
// machine. It enrols agents with one registration code, accepts telemetry (decoded with the
// agent's own strict reader, so a batch the agent writes wrongly is refused here), answers
// heartbeats, configuration and remote-action polls, and prints one line per request.
// It listens on 127.0.0.1 only and keeps nothing on disk.
#include <httplib.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/base64url.h"
#include "base/ed25519.h"
#include "base/json_parser.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "base/uuid.h"
#include "collectors/module_keys.h"
#include "model/registration.h"
#include "model/telemetry_json.h"
#include "sys/clock.h"
#include "sys/os_random.h"

namespace larkspire::devtools {
namespace {

constexpr const char* kHost = "127.0.0.1";
// Every route in install() hangs under this prefix, and run() prints it after the port, so the
// printed address and the paths served come from one constant.
constexpr std::string_view kApiPath = "/api/v1";
// Bodies beyond this are refused before a handler sees them.
constexpr std::size_t kMaxBodyBytes = std::size_t{16} << 20;
constexpr std::string_view kSigningKeyId = "dev";

// Must stay a view of a whole string literal: main() hands data() to fputs and to a %s, and both
// read on to the terminating zero that only the literal supplies.
constexpr std::string_view kUsage =
    "usage: larkspire-dev-backend --registration-code CODE [--port N] [--max-requests N]\n"
    "  --registration-code CODE  the one code agents may enrol with (required)\n"
    "  --port N                  port on 127.0.0.1; 0 (default) picks a free one\n"
    "  --max-requests N          stop after answering N requests (default: run until\n"
    "                            SIGINT or SIGTERM)\n";

// The defaults carry meaning further on: port 0 sends run() to bind_to_any_port, and max_requests
// 0 switches the limit test in the logger off.
struct Options {
  int port = 0;
  std::string registration_code;
  std::uint64_t max_requests = 0;  // 0: no limit
  bool help = false;
};

template <class T>
std::optional<T> parse_number(std::string_view text) {
  // The whole text must be the number. from_chars skips no blanks and takes no plus sign, so "80"
  // gives 80 while " 80", "+80" and an empty text fail. "80x" converts but stops at the x, which
  // the test on end refuses. A value too large for T comes back as an error code, and a minus sign
  // is refused when T is unsigned.
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Walks the arguments in flag and value pairs and stops at the first error. A repeated flag
// overwrites the earlier value. Help returns at once, before the check for the registration code,
// so a caller has to look at help before it uses any other field.
base::Result<Options> parse_options(int argc, char** argv) {
  Options options;
  bool have_code = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      options.help = true;
      return options;
    }
    if (i + 1 >= argc) return base::fail("missing value for " + std::string(flag));
    // Steps i onto the value, so the loop's own increment then moves to the next flag. The bound
    // test above keeps this read inside argv.
    const std::string_view value = argv[++i];
    if (flag == "--port") {
      const auto port = parse_number<int>(value);
      // 65535 is the highest TCP port. Parsing as a signed int lets "-1" through the parser, so
      // the range test has to refuse it; 0 passes because run() gives it a meaning.
      if (!port || *port < 0 || *port > 65535) return base::fail("invalid --port");
      options.port = *port;
    } else if (flag == "--registration-code") {
      options.registration_code = value;
      have_code = true;
    } else if (flag == "--max-requests") {
      const auto count = parse_number<std::uint64_t>(value);
      if (!count) return base::fail("invalid --max-requests");
      options.max_requests = *count;
    } else {
      return base::fail("unknown option " + std::string(flag));
    }
  }
  // An empty code counts as missing. enrol() compares codes by plain equality, so an empty one
  // here would admit an agent that sends an empty code.
  if (!have_code || options.registration_code.empty()) {
    return base::fail("--registration-code is required");
  }
  return options;
}

// The result is used as the key of the devices map, and nothing checks it for a clash; the 256
// random bits are what keep two tokens apart.
std::string random_token() {
  std::array<std::uint8_t, 32> bytes{};
  sys::random_bytes(bytes);
  return base::base64url_encode(bytes);
}

// "process: 200 items" for list-shaped snapshot documents, otherwise just the category.
std::string describe_snapshot(const model::SnapshotInput& snapshot) {
  std::string text = snapshot.category;
  const nlohmann::json& data = snapshot.data;
  // The first member that holds an array wins, so "items" goes before "devices" when a document
  // has both. For category "usb" and data {"devices":[a,b]} the text is "usb: 2 devices".
  for (const char* member : {"items", "devices"}) {
    // The order of the tests matters: indexing a const json value with a key it lacks is
    // undefined, so contains() has to come before data[member]. A member that is present but not
    // an array is passed over.
    if (data.is_object() && data.contains(member) && data[member].is_array()) {
      return text + ": " + std::to_string(data[member].size()) + " " + member;
    }
  }
  if (data.is_array()) return text + ": " + std::to_string(data.size()) + " items";
  return text;
}

// The agent's enrolment body; every member is required.
base::Result<model::RegistrationRequest> read_registration(std::string_view body) {
  const base::JsonValue document = LK_TRY(base::parse_json(body));
  model::RegistrationRequest r;
  LK_TRY(base::ObjectReader("struct RegistrationRequest")
             .required("registration_code", r.registration_code)
             .required("installation_id", r.installation_id)
             .required("public_key", r.public_key)
             .required("hostname", r.hostname)
             .required("platform", r.platform)
             .required("operating_system", r.operating_system)
             .required("operating_system_version", r.operating_system_version)
             .required("architecture", r.architecture)
             .required("agent_version", r.agent_version)
             .read(document));
  return r;
}

// The heartbeat body: agent version and operating-system version.
base::Result<std::pair<std::string, std::string>> read_heartbeat(std::string_view body) {
  const base::JsonValue document = LK_TRY(base::parse_json(body));
  std::pair<std::string, std::string> versions;
  LK_TRY(base::ObjectReader("struct HeartbeatRequest")
             .required("agent_version", versions.first)
             .required("operating_system_version", versions.second)
             .read(document));
  return versions;
}

// Sets a content type only together with a body. An error status sent with an empty body would be
// picked up by the error handler in install(), which then writes its own message.
void reply(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  if (!body.empty()) res.set_content(body, "application/json");
}

// {"error":{"message":...}}; the agent reads no error body, people do.
void reply_error(httplib::Response& res, int status, std::string_view message) {
  // The writer appends to this string, so it is complete JSON only after the last end_object. Each
  // begin call needs its matching end call before the body is handed on.
  std::string body;
  base::JsonWriter w(body);
  w.begin_object();
  w.key("error");
  w.begin_object();
  w.key("message");
  w.string(message);
  w.end_object();
  w.end_object();
  reply(res, status, body);
}

// What is remembered for one agent token. It is a plain value, so authenticate() can hand out a
// copy that stays usable after the lock is released.
struct Device {
  base::Uuid device_id;
  std::string hostname;
};

// Holds the state shared by all handlers, which httplib runs on several threads at once. mutex_
// guards the two maps, out_mutex_ guards standard output, and the two counters are atomic. The
// remaining members are set in the constructor and only read afterwards, so they need no lock. A
// handler typically authenticates, parses, updates a map under the lock, prints its line and
// replies.
class DevBackend {
 public:
  DevBackend(std::string registration_code, std::uint64_t max_requests)
      : registration_code_(std::move(registration_code)), max_requests_(max_requests) {
    // The seed is a local and only the public half is kept, so signing an action would first need
    // the key pair to become a member.
    base::ed25519::Seed seed{};
    sys::random_bytes(seed);
    // Nothing is signed while no actions are queued; the agent only needs a valid key to
    // trust on first use, and it stays the same for the life of this process.
    signing_public_key_ = base::base64url_encode(base::ed25519::KeyPair(seed).public_key());
  }

  // Call it before the server starts listening. The lambdas keep this pointer, so the backend must
  // stay in place and outlive the server.
  void install(httplib::Server& server) {
    const std::string api(kApiPath);
    server.Post(api + "/agent/register",
                [this](const httplib::Request& req, httplib::Response& res) { enrol(req, res); });
    server.Post(api + "/agent/heartbeat", [this](const httplib::Request& req,
                                                 httplib::Response& res) { heartbeat(req, res); });
    server.Get(
        api + "/agent/configuration",
        [this](const httplib::Request& req, httplib::Response& res) { configuration(req, res); });
    server.Post(api + "/agent/telemetry", [this](const httplib::Request& req,
                                                 httplib::Response& res) { telemetry(req, res); });
    server.Get(
        api + "/agent/remote-actions",
        [this](const httplib::Request& req, httplib::Response& res) { remote_actions(req, res); });
    // Replies that no handler wrote (unknown paths, oversized bodies) get a line and a body too,
    // so that a wrong request is easy to spot.
    server.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
      // httplib calls this handler for any error status, including the ones our own handlers set.
      // A body already present means that reply_error has run and a line has been printed, so such
      // replies are left as they are.
      if (res.body.empty()) {
        say("refused (" + std::to_string(res.status) + "): " + req.method + " " + req.path);
        reply_error(res, res.status, res.status == 404 ? "not found" : "request refused");
      }
    });
    server.set_exception_handler(
        [this](const httplib::Request& req, httplib::Response& res, const std::exception_ptr&) {
          say("internal error while answering " + req.method + " " + req.path);
          reply_error(res, 500, "internal error");
        });
    // The logger runs after the reply is written, so a request limit never cuts one short.
    server.set_logger([this](const httplib::Request&, const httplib::Response&) {
      // Use the value returned by the increment, not a second read: each thread then sees its own
      // number, and with a limit of 3 the third reply sets the flag. Refused requests count as
      // well. The >= also covers replies that finish after the limit, before the server has
      // stopped.
      const std::uint64_t served = ++served_;
      if (max_requests_ != 0 && served >= max_requests_) done_ = true;
    });
  }

  // Polled by the loop in run(), which does the actual stopping.
  [[nodiscard]] bool done() const { return done_; }
  [[nodiscard]] std::uint64_t served() const { return served_; }

  // One line on standard output, flushed at once so that a reader of a pipe sees it.
  void say(std::string line) {
    // Host names and parser messages come from requests, so a line break in them could otherwise
    // turn one line into two. The cast is needed where char is signed: the byte 0xC3 would be
    // negative there, hence below 0x20, and UTF-8 text would turn into question marks.
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    // Added after the loop, which would have replaced it with a question mark.
    line += '\n';
    // Held over both the write and the flush, so that lines from different threads do not mix. The
    // text is prepared before the lock is taken.
    const std::lock_guard lock(out_mutex_);
    // A reader that went away loses lines; the server goes on answering.
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    (void)std::fflush(stdout);
  }

 private:
  void enrol(const httplib::Request& req, httplib::Response& res) {
    // The checks run from form to permission: unreadable body 422, malformed key 422, wrong code
    // 403. Nothing is stored until all three have passed.
    auto parsed = read_registration(req.body);
    if (!parsed) {
      say("register refused (422): " + parsed.error().message());
      return reply_error(res, 422, parsed.error().message());
    }
    const model::RegistrationRequest& request = *parsed;
    // The length is tested on the decoded bytes, since an Ed25519 public key is 32 raw bytes; text
    // that does not decode takes the same exit.
    const auto key = base::base64url_decode(request.public_key);
    if (!key || key->size() != 32) {
      say("register refused (422): public key is not 32 bytes of base64url");
      return reply_error(res, 422, "invalid public key");
    }
    if (request.registration_code != registration_code_) {
      say("register refused (403): wrong registration code from " + request.hostname);
      return reply_error(res, 403, "invalid registration code");
    }

    // Each successful enrolment makes a new device and token, even for an installation id seen
    // before. Entries are not removed, so earlier tokens go on working until the process ends.
    const Device device{sys::new_uuid_v4(), request.hostname};
    const std::string token = random_token();
    {
      // The token is stored before the reply goes out, so the agent's next request finds it. The
      // lock covers the insert alone; building JSON and printing happen outside it.
      const std::lock_guard lock(mutex_);
      devices_.emplace(token, device);
    }
    std::string body;
    base::JsonWriter w(body);
    w.begin_object();
    w.key("data");
    w.begin_object();
    w.key("device_id");
    w.uuid(device.device_id);
    w.key("agent_token");
    w.string(token);
    w.key("modules");
    write_modules(w);
    w.end_object();
    w.end_object();
    say("register: host " + request.hostname + " (" + request.operating_system + ", " +
        request.architecture + ", agent " + request.agent_version + ") -> device " +
        device.device_id.to_string() + ", " + std::to_string(collectors::kAllModuleKeys.size()) +
        " modules enabled");
    reply(res, 201, body);
  }

  void heartbeat(const httplib::Request& req, httplib::Response& res) {
    // An empty result means that the 401 has already been written, so the handler must return
    // without touching the response.
    const auto device = authenticate(req, res, "heartbeat");
    if (!device) return;
    auto parsed = read_heartbeat(req.body);
    if (!parsed) {
      say("heartbeat refused (422): " + parsed.error().message());
      return reply_error(res, 422, parsed.error().message());
    }
    const auto& [agent_version, os_version] = *parsed;
    say("heartbeat from " + device->hostname + ": agent " + agent_version + ", " + os_version);
    // 204 means no content, so the status is set directly and no body or content type is added.
    res.status = 204;
  }

  void configuration(const httplib::Request& req, httplib::Response& res) {
    const auto device = authenticate(req, res, "configuration");
    if (!device) return;
    std::string body;
    base::JsonWriter w(body);
    w.begin_object();
    w.key("data");
    w.begin_object();
    w.key("modules");
    // The same helper fills the enrolment reply, which keeps the two module lists identical.
    write_modules(w);
    w.end_object();
    w.end_object();
    say("configuration for " + device->hostname + ": " +
        std::to_string(collectors::kAllModuleKeys.size()) + " modules enabled");
    reply(res, 200, body);
  }

  void telemetry(const httplib::Request& req, httplib::Response& res) {
    const auto device = authenticate(req, res, "telemetry");
    if (!device) return;
    // Decoding comes before the key is recorded. A refused batch leaves no trace, so a corrected
    // one sent under the same idempotency key still counts as new.
    auto batch = model::read_telemetry_batch(req.body);
    if (!batch) {
      say("telemetry refused (422): " + batch.error().message());
      return reply_error(res, 422, batch.error().message());
    }
    bool duplicate = false;
    base::Uuid batch_id;
    {
      const std::lock_guard lock(mutex_);
      // Looks up and reserves the key in one step. The empty id is a placeholder, replaced on the
      // next line only for a new key, so a repeat draws no new id. A first batch with key K gets
      // id A and duplicate=false; sending K again returns A with duplicate=true. Filling it under
      // the same lock keeps another thread from reading the placeholder.
      const auto [it, inserted] = batches_.try_emplace(batch->idempotency_key, base::Uuid{});
      if (inserted) it->second = sys::new_uuid_v4();
      duplicate = !inserted;
      batch_id = it->second;
    }
    std::string snapshots;
    for (const auto& snapshot : batch->snapshots) {
      // The separator depends on what has been collected so far, so it is left out before the
      // first entry, as in "process: 200 items, usb: 3 devices".
      snapshots += (snapshots.empty() ? "" : ", ") + describe_snapshot(snapshot);
    }
    say("telemetry batch " + std::to_string(batch->sequence_number) + ": " +
        std::to_string(batch->metrics.size()) + " metrics, " +
        std::to_string(batch->snapshots.size()) + " snapshots" +
        (snapshots.empty() ? "" : " (" + snapshots + ")") +
        ", duplicate=" + (duplicate ? "true" : "false"));

    std::string body;
    base::JsonWriter w(body);
    w.begin_object();
    w.key("data");
    w.begin_object();
    w.key("batch_id");
    w.uuid(batch_id);
    w.key("duplicate");
    w.boolean(duplicate);
    w.end_object();
    w.end_object();
    // A duplicate gets the same 202 as a new batch, so an agent that retries after a lost reply
    // sees success and the original batch id.
    reply(res, 202, body);
  }

  void remote_actions(const httplib::Request& req, httplib::Response& res) {
    const auto device = authenticate(req, res, "remote-action poll");
    if (!device) return;
    // An absent parameter reads as an empty string, which parse_number refuses, so missing and
    // malformed limits share the 400 below. "0" is accepted and "-1" is not, the type being
    // unsigned.
    const auto limit = parse_number<std::uint32_t>(req.get_param_value("limit"));
    if (!limit) {
      say("remote-action poll refused (400): missing or invalid limit");
      return reply_error(res, 400, "limit must be an unsigned integer");
    }
    std::string body;
    base::JsonWriter w(body);
    w.begin_object();
    w.key("data");
    w.begin_object();
    w.key("server_time");
    w.timestamp(sys::now_utc());
    w.key("signing_key_id");
    w.string(kSigningKeyId);
    w.key("signing_public_key");
    w.string(signing_public_key_);
    w.key("actions");
    // Always an empty list, which is why the limit is checked and printed but not otherwise used.
    w.begin_array();
    w.end_array();
    w.end_object();
    w.end_object();
    say("remote-action poll from " + device->hostname + ": limit " + std::to_string(*limit) +
        ", 0 actions");
    reply(res, 200, body);
  }

  // The device behind the request's agent token; answers 401 itself when there is none.
  std::optional<Device> authenticate(const httplib::Request& req, httplib::Response& res,
                                     std::string_view what) {
    // httplib returns an empty string for an absent header, so the messages below can tell a
    // missing token from an unknown one.
    const std::string token = req.get_header_value("X-Agent-Token");
    {
      const std::lock_guard lock(mutex_);
      const auto it = devices_.find(token);
      // Returns a copy made under the lock; a reference into the map would be used after the lock
      // is gone. The refusal below runs outside this scope, so mutex_ and out_mutex_ are not held
      // together.
      if (!token.empty() && it != devices_.end()) return it->second;
    }
    say(std::string(what) +
        " refused (401): " + (token.empty() ? "no agent token" : "unknown agent token"));
    reply_error(res, 401, "missing or unknown agent token");
    return std::nullopt;
  }

  // Writes only the array, so the caller must have written the member name just before. Every
  // known module is reported as enabled.
  static void write_modules(base::JsonWriter& w) {
    w.begin_array();
    for (const std::string_view key : collectors::kAllModuleKeys) {
      w.begin_object();
      w.key("key");
      w.string(key);
      w.key("is_enabled");
      w.boolean(true);
      w.end_object();
    }
    w.end_array();
  }

  const std::string registration_code_;
  const std::uint64_t max_requests_;
  std::string signing_public_key_;

  // Guards devices_ and batches_. Both maps only grow, for as long as the process lives.
  std::mutex mutex_;
  std::map<std::string, Device> devices_;     // by agent token
  std::map<base::Uuid, base::Uuid> batches_;  // batch id by idempotency key
  std::atomic<std::uint64_t> served_{0};
  std::atomic<bool> done_{false};
  std::mutex out_mutex_;
};

// Sets up signals, binds, starts the listener thread and then waits on the calling thread until a
// signal or the request limit ends the run. Returns 0 after an orderly stop and 1 when setup
// fails.
int run(const Options& options) {
  // Blocked before any thread starts, so every server thread inherits the mask and the two
  // signals arrive only at the sigtimedwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // A shell starts background jobs with SIGINT ignored; take it back. A reader of standard
  // output that went away must not end the server.
  if (std::signal(SIGINT, SIG_DFL) == SIG_ERR || std::signal(SIGTERM, SIG_DFL) == SIG_ERR ||
      std::signal(SIGPIPE, SIG_IGN) == SIG_ERR ||
      pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr) != 0) {
    (void)std::fputs("larkspire-dev-backend: cannot set up signal handling\n", stderr);
    return 1;
  }

  // Declared before the server, so it is destroyed after it and the handlers' pointer to it stays
  // valid throughout.
  DevBackend backend(options.registration_code, options.max_requests);
  httplib::Server server;
  // The limit is 16 shifted left by 20, or 16777216 bytes. httplib refuses a larger body itself,
  // and the error handler in install() then supplies the line and the reply text.
  server.set_payload_max_length(kMaxBodyBytes);
  // Short, so that an agent's idle connection does not hold up the shutdown for long.
  server.set_keep_alive_timeout(2);
  server.set_tcp_nodelay(true);
  backend.install(server);

  int port = options.port;
  // Both ways of binding report failure as -1 in port, so one test below covers them. On success
  // port holds the real number, also when 0 was asked for.
  if (port == 0) {
    port = server.bind_to_any_port(kHost);
  } else if (!server.bind_to_port(kHost, port)) {
    port = -1;
  }
  if (port <= 0) {
    (void)std::fprintf(stderr, "larkspire-dev-backend: cannot listen on %s:%d\n", kHost,
                       options.port);
    return 1;
  }
  // Printed only once the port is bound. With --port 0 this line is how a script learns which port
  // was picked.
  backend.say("listening on http://" + std::string(kHost) + ":" + std::to_string(port) +
              std::string(kApiPath));

  std::thread listener([&server] { server.listen_after_bind(); });
  // stop() has no effect before the accept loop runs.
  const auto start_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls every millisecond for up to 5 seconds. The steady clock keeps the deadline right if the
  // system time is changed meanwhile.
  while (!server.is_running() && std::chrono::steady_clock::now() < start_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server.is_running()) {
    (void)std::fprintf(stderr, "larkspire-dev-backend: the server did not start\n");
    // Needed before returning, because destroying a thread that is still joinable ends the program
    // through std::terminate.
    listener.join();
    return 1;
  }

  std::string reason = "request limit reached";
  while (!backend.done()) {
    // 100,000,000 nanoseconds is a tenth of a second, which bounds how late the loop notices
    // done(). A timeout or an interrupted wait returns -1 and simply goes round again. A signal
    // that came earlier is still pending, because it is blocked, and is taken by the first call.
    const timespec tick{0, 100'000'000};
    const int signal = sigtimedwait(&stop_signals, nullptr, &tick);
    if (signal == SIGINT || signal == SIGTERM) {
      reason = signal == SIGINT ? "SIGINT" : "SIGTERM";
      break;
    }
  }
  server.stop();
  // Waits until the server has finished, so the count printed next is final. It can exceed the
  // limit when further requests were answered between the flag being set and the stop.
  listener.join();
  backend.say("stopped (" + reason + ") after " + std::to_string(backend.served()) + " requests");
  return 0;
}

}  // namespace
}  // namespace larkspire::devtools

int main(int argc, char** argv) {
  const auto options = larkspire::devtools::parse_options(argc, argv);
  // Help comes first because those options have not been checked for a registration code and must
  // not reach run().
  if (options && options->help) {
    (void)std::fputs(larkspire::devtools::kUsage.data(), stdout);
    return 0;
  }
  if (!options) {
    (void)std::fprintf(stderr, "larkspire-dev-backend: %s\n%s", options.error().message().c_str(),
                       larkspire::devtools::kUsage.data());
    // Exit status 2 marks a bad command line, as against 1 from run() for a server that could not
    // start.
    return 2;
  }
  return larkspire::devtools::run(*options);
}
