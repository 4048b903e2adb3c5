/*
 * Runs an httplib server on a loopback port that records each request it handles and answers from
 * a script. The handler calls State::answer(), which has record_and_choose() store the request and
 * pick a reply: the responder first, then the endpoint's queue, then its default, else a 404.
 * answer() then applies delays, raw bytes or a chunked body. Handlers and test threads share State
 * under its mutex, and its condition variable signals both new requests and shutdown.
 */
#include "support/test_backend.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/raw_reply.h"
#include "support/server_start.h"

namespace larkspire::support {
namespace {

// Header names ignore case in HTTP. The casts matter because tolower() is undefined for negative
// char values.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// httplib files the peer's addresses among the headers; they were never sent.
bool is_pseudo_header(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

ScriptedResponse not_scripted() {
  return ScriptedResponse(404, R"({"error":"no scripted response for this endpoint"})");
}

}  // namespace

// Returns the first match only; header_count() tells whether a name was sent more than once.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(),
                    [&](const auto& entry) { return same_name(entry.first, name); }));
}

struct TestBackend::State {
  struct Endpoint {
    std::deque<ScriptedResponse> queued;
    std::optional<ScriptedResponse> fallback;
  };

  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  // Guards the members below. server, thread and port are set up before requests are served and
  // are read without it.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, Endpoint> endpoints;
  std::vector<RecordedRequest> requests;
  Responder responder;

  // Waits out a scripted delay; false when the backend is stopping meanwhile.
  bool pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    // wait_for() returns the predicate's value: false after the full delay, true once stopping.
    // New requests also notify, but the predicate sends the wait back to sleep.
    return !changed.wait_for(lock, delay, [&] { return stopping; });
  }

  ScriptedResponse record_and_choose(const httplib::Request& request) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    recorded.path = request.path;
    recorded.version = request.version;
    recorded.body = request.body;
    recorded.remote_port = request.remote_port;
    for (const auto& [name, value] : request.headers) {
      if (!is_pseudo_header(name)) {
        recorded.headers.emplace_back(name, value);
      }
    }

    std::lock_guard lock(mutex);
    // Stored before a reply is chosen, so requests without a script are recorded too, and a
    // waiting test may see one before its reply has gone out.
    requests.push_back(std::move(recorded));
    changed.notify_all();
    if (responder) {
      // Called with the mutex held, so a responder must not call back into the backend, which
      // would deadlock. An empty result falls through to the scripted endpoints.
      if (auto reply = responder(requests.back())) {
        return std::move(*reply);
      }
    }
    // The key uses the path without its query, so /a?x=1 and /a?x=2 share one script; the full
    // target stays in the record.
    auto found = endpoints.find({request.method, request.path});
    if (found == endpoints.end()) {
      return not_scripted();
    }
    Endpoint& endpoint = found->second;
    // Each queued reply serves one request: with two queued and a default set, the third request
    // gets the default.
    if (!endpoint.queued.empty()) {
      ScriptedResponse next = std::move(endpoint.queued.front());
      endpoint.queued.pop_front();
      return next;
    }
    return endpoint.fallback ? *endpoint.fallback : not_scripted();
  }

  void answer(const httplib::Request& request, httplib::Response& response) {
    ScriptedResponse reply = record_and_choose(request);
    // The delay runs outside record_and_choose(), with the mutex released while waiting, so other
    // requests go on meanwhile.
    if (reply.delay.count() > 0 && !pause(reply.delay)) {
      response.status = 503;
      return;
    }
    if (reply.raw) {
      // Needs the connection's own ports to find its socket; whatever httplib writes afterwards
      // goes to /dev/null.
      send_raw_and_close(port, request.remote_port, *reply.raw);
      return;
    }
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) {
      response.set_header(name, value);
    }
    // A body delay forces chunked mode because the provider runs after the headers are sent, so
    // the client sees the status and then waits for the body.
    if (reply.chunked || reply.body_delay.count() > 0) {
      response.set_chunked_content_provider(
          reply.content_type, [this, body = std::move(reply.body), delay = reply.body_delay](
                                  std::size_t, httplib::DataSink& sink) {
            if (delay.count() > 0 && !pause(delay)) {
              // False makes httplib abandon the reply, leaving the client with an unfinished body.
              return false;
            }
            if (!body.empty()) {
              sink.write(body.data(), body.size());
            }
            sink.done();
            return true;
          });
    } else if (!reply.body.empty()) {
      response.set_content(reply.body, reply.content_type);
    }
  }
};

TestBackend::TestBackend() { start(false, nullptr); }

TestBackend::TestBackend(const ServerCertificateFiles& certificate) { start(true, &certificate); }

void TestBackend::start(bool tls, const ServerCertificateFiles* certificate) {
  tls_ = tls;
  state_ = std::make_shared<State>();
  if (tls) {
    state_->server = std::make_unique<httplib::SSLServer>(certificate->certificate_file.c_str(),
                                                          certificate->key_file.c_str());
  } else {
    state_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *state_->server;
  if (!server.is_valid()) {
    throw std::runtime_error("test backend: server setup failed (certificate or key unusable)");
  }
  // The agent keeps its connection open across a whole run; let it.
  server.set_keep_alive_max_count(100000);
  // Replies go out at once instead of waiting on the client's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  // A plain pointer suffices, as State owns the server and the destructor joins its thread. A
  // shared_ptr in the handler would make State keep itself alive.
  State* state = state_.get();
  const auto handler = [state](const httplib::Request& request, httplib::Response& response) {
    state->answer(request, response);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);

  port_ = server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    throw std::runtime_error("test backend: cannot listen on 127.0.0.1");
  }
  // Set before the thread starts, since raw replies read it without the lock.
  state_->port = port_;
  // The socket already listens: connections made before the thread runs wait in the backlog.
  state_->thread = std::thread([state] { state->server->listen_after_bind(); });
  wait_until_running(*state_->server);
}

TestBackend::~TestBackend() {
  {
    std::lock_guard lock(state_->mutex);
    // Set before stop() and the join, so that handlers sleeping in pause() return at once instead
    // of holding up the shutdown for their whole delay.
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->server->stop();
  state_->thread.join();
}

std::string TestBackend::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string TestBackend::base_url() const { return origin() + std::string(kApiPath); }

void TestBackend::enqueue(std::string method, std::string path, ScriptedResponse response) {
  std::lock_guard lock(state_->mutex);
  // Creates the endpoint on first use; several calls for one endpoint are answered in the order
  // they were queued.
  state_->endpoints[{std::move(method), std::move(path)}].queued.push_back(std::move(response));
}

void TestBackend::set_default(std::string method, std::string path, ScriptedResponse response) {
  std::lock_guard lock(state_->mutex);
  // Replaces an earlier default and leaves queued replies in place, which still go first.
  state_->endpoints[{std::move(method), std::move(path)}].fallback = std::move(response);
}

void TestBackend::set_responder(Responder responder) {
  std::lock_guard lock(state_->mutex);
  state_->responder = std::move(responder);
}

std::vector<RecordedRequest> TestBackend::requests() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy, so the caller can look through it while new requests arrive.
  return state_->requests;
}

bool TestBackend::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Counts requests recorded before the call too: waiting for 3 when 3 are there returns at once.
  // To await one more, pass the current number plus one.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

}  // namespace larkspire::support
