/*
 * Answers the agents' HTTP requests by turning each one into calls on the shared Backend and
 * writing JSON back. A handler takes the backend lock, finds the device from its token, reads the
 * body, calls a store, prints a console line and replies with a "data" object. Enrolment and the
 * update manifest need no token. Failures go through two helpers, one for requests that are turned
 * down and one for internal errors, and a handler must return right after either, because the
 * response is then complete.
 */
#include "dev_backend/agent_api.h"

#include <charconv>
#include <optional>
#include <string>

#include "base/base64url.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "collectors/module_keys.h"
#include "model/registration.h"
#include "model/telemetry_json.h"
#include "sys/clock.h"

namespace larkspire::devtools::dev_backend {
namespace {

using httplib::Request;
using httplib::Response;

// Accepts decimal digits and nothing else: "25" gives 25, while "", "-1", "25x" and a number too
// large for 64 bits give nothing. The comparison with the end of the text is what catches "25x",
// since from_chars stops at the x without an error.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void reply(Response& res, int status, const std::string& body) {
  res.status = status;
  if (!body.empty()) res.set_content(body, "application/json");
}

// {"error":{"message":...}}; the agent reads no error body, people do.
void reply_error(Response& res, int status, std::string_view message) {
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

// {"data": <whatever write_data writes>}
template <class F>
std::string envelope(F&& write_data) {
  // write_data must write exactly one JSON value, because it fills the place after the "data" key.
  std::string body;
  base::JsonWriter w(body);
  w.begin_object();
  w.key("data");
  write_data(w);
  w.end_object();
  return body;
}

// Disabled modules are written too, with is_enabled false, so the reader sees the whole list and
// not just the active part.
void write_modules(base::JsonWriter& w, const std::vector<model::DeviceModule>& modules) {
  w.begin_array();
  for (const model::DeviceModule& module : modules) {
    w.begin_object();
    w.key("key");
    w.string(module.key);
    w.key("is_enabled");
    w.boolean(module.is_enabled);
    w.end_object();
  }
  w.end_array();
}

std::size_t count_enabled(const std::vector<model::DeviceModule>& modules) {
  std::size_t n = 0;
  for (const auto& module : modules) n += module.is_enabled ? 1 : 0;
  return n;
}

// The reader's outcome is checked before the struct is returned, so a caller gets either a request
// that was read successfully or the error, never a half-filled one.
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

struct HeartbeatBody {
  std::string agent_version;
  std::string operating_system_version;
};

base::Result<HeartbeatBody> read_heartbeat(std::string_view body) {
  const base::JsonValue document = LK_TRY(base::parse_json(body));
  HeartbeatBody h;
  LK_TRY(base::ObjectReader("struct HeartbeatRequest")
             .required("agent_version", h.agent_version)
             .required("operating_system_version", h.operating_system_version)
             .read(document));
  return h;
}

base::Result<base::Uuid> read_started(std::string_view body) {
  const base::JsonValue document = LK_TRY(base::parse_json(body));
  base::Uuid nonce;
  LK_TRY(base::ObjectReader("struct AgentActionStarted").required("nonce", nonce).read(document));
  return nonce;
}

// Holds the request handlers and the reply helpers they share. Its only state is a reference to
// the Backend, so one object can serve all routes. The helpers use the stores and the console
// without locking; handlers take the mutex before calling them, except where enrol refuses a
// request before touching a store. The mutex is not recursive, so a helper that locked it again
// would hang.
class AgentApi {
 public:
  explicit AgentApi(Backend& backend) : b_(backend) {}

  // Creates a device from a registration code, so there is no token to check yet. The body and the
  // key are checked before the lock and before the registry call, which means a malformed request
  // never reaches the code lookup.
  void enrol(const Request& req, Response& res) {
    auto parsed = read_registration(req.body);
    if (!parsed) return refuse(res, 422, "register", parsed.error().message());
    const model::RegistrationRequest& request = *parsed;
    const auto key = base::base64url_decode(request.public_key);
    // The length test applies to the decoded bytes, not the text: 32 bytes are 43 base64url
    // characters without padding.
    if (!key || key->size() != 32) {
      return refuse(res, 422, "register", "public key is not 32 bytes of base64url");
    }
    const std::lock_guard lock(b_.mutex);
    const auto outcome = b_.devices.enrol(request, sys::now_utc());
    // Two levels of failure are told apart here: an error from the registry itself gives 500,
    // while a refusal is a normal outcome held in the variant and gives 403.
    if (!outcome) return internal(res, "register", outcome.error());
    if (const auto* refusal = std::get_if<EnrolmentRefusal>(&*outcome)) {
      return refuse(res, 403, "register",
                    (*refusal == EnrolmentRefusal::kUnknownCode ? "unknown registration code"
                                                                : "registration code already used") +
                        std::string(" from ") + request.hostname);
    }
    const auto& enrolment = std::get<Enrolment>(*outcome);
    // The console line names the new device but leaves out its agent token, which goes into the
    // reply below.
    b_.console.say("register: host " + request.hostname + " (" + request.operating_system + ", " +
                   request.architecture + ", agent " + request.agent_version + ") -> device " +
                   enrolment.device_id.to_string() + ", " +
                   std::to_string(count_enabled(enrolment.modules)) + " modules enabled");
    reply(res, 201, envelope([&](base::JsonWriter& w) {
            w.begin_object();
            w.key("device_id");
            w.uuid(enrolment.device_id);
            w.key("agent_token");
            w.string(enrolment.agent_token);
            w.key("modules");
            write_modules(w, enrolment.modules);
            w.end_object();
          }));
  }

  void heartbeat(const Request& req, Response& res) {
    const std::lock_guard lock(b_.mutex);
    // On failure authenticate() has already written the 401 or 500, so the handler just returns.
    // The body is read only afterwards, so a request with both a bad token and a bad body gets
    // 401.
    const auto device = authenticate(req, res, "heartbeat");
    if (!device) return;
    auto parsed = read_heartbeat(req.body);
    if (!parsed) return refuse(res, 422, "heartbeat", parsed.error().message());
    if (auto saved = b_.devices.record_heartbeat(device->device_id, parsed->agent_version,
                                                 parsed->operating_system_version, sys::now_utc());
        !saved) {
      return internal(res, "heartbeat", saved.error());
    }
    b_.console.say("heartbeat from " + device->hostname + ": agent " + parsed->agent_version +
                   ", " + parsed->operating_system_version);
    // 204 means success without content, so no JSON envelope is written here.
    res.status = 204;
  }

  void configuration(const Request& req, Response& res) {
    const std::lock_guard lock(b_.mutex);
    const auto device = authenticate(req, res, "configuration");
    if (!device) return;
    const auto modules = b_.devices.modules(device->device_id);
    if (!modules) return internal(res, "configuration", modules.error());
    b_.console.say("configuration for " + device->hostname + ": " +
                   std::to_string(count_enabled(*modules)) + " modules enabled");
    reply(res, 200, envelope([&](base::JsonWriter& w) {
            w.begin_object();
            w.key("modules");
            write_modules(w, *modules);
            w.end_object();
          }));
  }

  void telemetry(const Request& req, Response& res) {
    // Decoded with the agent's own strict reader, so a batch it writes wrongly is refused.
    auto batch = model::read_telemetry_batch(req.body);
    // Decoding needs no shared state and so runs before the lock, which keeps a large batch from
    // holding up other requests. Its error is held back until the token has been checked, so an
    // unknown device gets 401 and not 422.
    const std::lock_guard lock(b_.mutex);
    const auto device = authenticate(req, res, "telemetry");
    if (!device) return;
    if (!batch) return refuse(res, 422, "telemetry", batch.error().message());
    // The store receives both the decoded batch and the raw body it came from.
    const auto stored = b_.telemetry.store(device->device_id, *batch, req.body, sys::now_utc());
    if (!stored) return internal(res, "telemetry", stored.error());
    b_.console.say("telemetry batch " + std::to_string(batch->sequence_number) + " from " +
                   device->hostname + ": " + std::to_string(batch->metrics.size()) +
                   " metrics, " + std::to_string(batch->snapshots.size()) +
                   " snapshots, duplicate=" + (stored->duplicate ? "true" : "false"));
    // A repeated batch is also answered with 202 and differs only in the duplicate flag, so an
    // agent that sends it again is not told that it failed.
    reply(res, 202, envelope([&](base::JsonWriter& w) {
            w.begin_object();
            w.key("batch_id");
            w.uuid(stored->batch_id);
            w.key("duplicate");
            w.boolean(stored->duplicate);
            w.end_object();
          }));
  }

  void poll(const Request& req, Response& res) {
    const std::lock_guard lock(b_.mutex);
    const auto device = authenticate(req, res, "remote-action poll");
    if (!device) return;
    // httplib returns an empty string for an absent parameter, which parse_u64 rejects, so a
    // missing limit and a malformed one both end in 400. A valid but large limit is not refused;
    // pending() lowers it to 100.
    const auto limit = parse_u64(req.get_param_value("limit"));
    if (!limit) return refuse(res, 400, "remote-action poll", "missing or invalid limit");
    // One reading of the clock serves both the expiry test in pending() and the server_time in the
    // reply, so the list and the time sent with it agree.
    const base::Timestamp now = sys::now_utc();
    const auto actions = b_.actions.pending(device->device_id, now, *limit);
    if (!actions) return internal(res, "remote-action poll", actions.error());
    // Empty polls are answered but not printed, which keeps regular polling from flooding the
    // console.
    if (!actions->empty()) {
      b_.console.say("remote-action poll from " + device->hostname + ": " +
                     std::to_string(actions->size()) + " action(s) handed out");
    }
    // The public key and its id are sent with each poll, even when the action list is empty.
    // Payload and signature are passed on as stored, since rebuilding the payload here could
    // change the signed bytes.
    reply(res, 200, envelope([&](base::JsonWriter& w) {
            w.begin_object();
            w.key("server_time");
            w.timestamp(now);
            w.key("signing_key_id");
            w.string(b_.command_key.key_id());
            w.key("signing_public_key");
            w.string(b_.command_key.public_key_text());
            w.key("actions");
            w.begin_array();
            for (const model::SignedRemoteAction& action : *actions) {
              w.begin_object();
              w.key("action_id");
              w.uuid(action.action_id);
              w.key("nonce");
              w.uuid(action.nonce);
              w.key("payload");
              w.string(action.payload);
              w.key("signature");
              w.string(action.signature);
              w.end_object();
            }
            w.end_array();
            w.end_object();
          }));
  }

  void started(const Request& req, Response& res) {
    const std::lock_guard lock(b_.mutex);
    const auto device = authenticate(req, res, "action start");
    if (!device) return;
    // The first capture group of the route is the action id. Text that is not a UUID cannot name
    // an action, so it gets 404 like an unknown id, while a bad body gets 422.
    const auto action_id = base::Uuid::parse(req.matches[1].str());
    if (!action_id) return refuse(res, 404, "action start", "not an action identifier");
    const auto nonce = read_started(req.body);
    if (!nonce) return refuse(res, 422, "action start", nonce.error().message());
    const auto outcome =
        b_.actions.mark_started(device->device_id, *action_id, *nonce, sys::now_utc());
    if (!outcome) return internal(res, "action start", outcome.error());
    answer_submission(res, "action " + action_id->to_string() + " started", *action_id, *outcome);
  }

  void result(const Request& req, Response& res) {
    const std::lock_guard lock(b_.mutex);
    const auto device = authenticate(req, res, "action result");
    if (!device) return;
    const auto action_id = base::Uuid::parse(req.matches[1].str());
    if (!action_id) return refuse(res, 404, "action result", "not an action identifier");
    // The nonce is part of the result body, and record_result() compares it with the stored one.
    const auto result = base::read_json<model::AgentActionResult>(req.body);
    if (!result) return refuse(res, 422, "action result", result.error().message());
    const auto outcome =
        b_.actions.record_result(device->device_id, *action_id, *result, sys::now_utc());
    if (!outcome) return internal(res, "action result", outcome.error());
    std::string text = "action " + action_id->to_string() + " " +
                       std::string(model::to_string(result->status));
    if (result->error_message) {
      text += ": " + *result->error_message;
    } else {
      // Shortens only the console text: a result of 450 bytes is printed as its first 300 followed
      // by "...", while record_result() was given the full value.
      constexpr std::size_t kShown = 300;
      std::string shown;
      base::JsonWriter(shown).value(result->result);
      if (shown.size() > kShown) shown = shown.substr(0, kShown) + "...";
      text += ": " + shown;
    }
    answer_submission(res, text, *action_id, *outcome);
  }

  // Takes no token, and sends the manifest JSON as it is, without the "data" envelope the agent
  // routes use.
  void manifest(const Request&, Response& res) {
    const std::lock_guard lock(b_.mutex);
    const auto update = b_.updates.current();
    if (!update) return internal(res, "update manifest", update.error());
    // The outer result tells whether the lookup worked, the inner optional whether an update has
    // been published. Nothing published is a 404, not an error.
    if (!*update) return refuse(res, 404, "update manifest", "nothing published");
    b_.console.say("update manifest served: version " + (*update)->version);
    res.status = 200;
    res.set_content(manifest_json(**update), "application/json");
  }

 private:
  // Shared ending of started() and result(). An accepted submission and a repeated one both get
  // 200, so an agent whose first reply was lost can send again and still see success; the
  // duplicate flag tells the two apart. An unknown action gives 404 and a wrong nonce 409.
  void answer_submission(Response& res, const std::string& what, const base::Uuid& action_id,
                         Submission outcome) {
    switch (outcome) {
      case Submission::kUnknownAction:
        return refuse(res, 404, what, "no such action for this device");
      case Submission::kNonceMismatch:
        return refuse(res, 409, what, "nonce does not match the action");
      case Submission::kAccepted:
      case Submission::kDuplicate:
        break;
    }
    const bool duplicate = outcome == Submission::kDuplicate;
    b_.console.say(what + (duplicate ? " (again)" : ""));
    reply(res, 200, envelope([&](base::JsonWriter& w) {
            w.begin_object();
            w.key("action_id");
            w.uuid(action_id);
            w.key("duplicate");
            w.boolean(duplicate);
            w.end_object();
          }));
  }

  // The device behind the request's agent token; answers 401 itself when there is none.
  std::optional<KnownDevice> authenticate(const Request& req, Response& res,
                                          std::string_view what) {
    // An absent header reads as an empty string. It still goes through the lookup, and the test
    // for an empty token only picks the wording of the refusal.
    const std::string token = req.get_header_value("X-Agent-Token");
    auto device = b_.devices.authenticate(token, sys::now_utc());
    // The outer failure means the lookup itself broke and gives 500; an empty optional inside a
    // successful lookup means no device was found for the token and gives 401.
    if (!device) {
      internal(res, what, device.error());
      return std::nullopt;
    }
    if (!*device) {
      refuse(res, 401, what, token.empty() ? "no agent token" : "unknown agent token");
      return std::nullopt;
    }
    return **device;
  }

  // The reason goes both to the console and into the reply, so it must be fit for the client to
  // read.
  void refuse(Response& res, int status, std::string_view what, const std::string& why) {
    b_.console.say(std::string(what) + " refused (" + std::to_string(status) + "): " + why);
    reply_error(res, status, why);
  }

  // The detailed report stays on the console; the client sees only a fixed text.
  void internal(Response& res, std::string_view what, const base::Error& error) {
    b_.console.say(std::string(what) + " failed (500): " + error.report());
    reply_error(res, 500, "internal error");
  }

  Backend& b_;
};

}  // namespace

void install_agent_api(httplib::Server& server, Backend& backend) {
  // Each route's lambda holds a copy of this shared pointer, so the object lives as long as the
  // server keeps its routes. The Backend is held by reference only and must outlive the server's
  // handling of requests.
  auto api = std::make_shared<AgentApi>(backend);
  const std::string agent = std::string(kApiPath) + "/agent";
  // Turns a member function into the plain callable httplib expects, so that all routes share the
  // one AgentApi.
  const auto bind = [api](void (AgentApi::*handler)(const Request&, Response&)) {
    return [api, handler](const Request& req, Response& res) { ((*api).*handler)(req, res); };
  };
  server.Post(agent + "/register", bind(&AgentApi::enrol));
  server.Post(agent + "/heartbeat", bind(&AgentApi::heartbeat));
  server.Get(agent + "/configuration", bind(&AgentApi::configuration));
  server.Post(agent + "/telemetry", bind(&AgentApi::telemetry));
  server.Get(agent + "/remote-actions", bind(&AgentApi::poll));
  // The group matches a single path segment, so an id containing a slash does not match. The
  // handlers read it as matches[1].
  server.Post(agent + "/remote-actions/([^/]+)/started", bind(&AgentApi::started));
  server.Post(agent + "/remote-actions/([^/]+)/result", bind(&AgentApi::result));
  server.Get(std::string(kManifestPath), bind(&AgentApi::manifest));
}

}  // namespace larkspire::devtools::dev_backend
