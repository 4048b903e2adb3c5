/*
 * Runs an httplib server on a background thread that passes GET and POST requests on to the origin
 * named in their absolute-form target. Both handlers lead to State::forward(), which records the
 * target, splits it into origin and path, sends the request with a new client and copies the reply
 * back. The recorded targets are shared between server threads and the test, so a mutex guards
 * them.
 */
#include "support/test_proxy.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/server_start.h"

namespace larkspire::support {
namespace {

// Headers that belong to one hop, or that the forwarding client sets itself.
bool forwarded(std::string_view name) {
  // content-type is listed because forward() passes it to Post() as an argument, and keeping it
  // here too would send it twice. The REMOTE_ and LOCAL_ names are entries that httplib's server
  // adds to a request itself.
  constexpr std::array<std::string_view, 10> kDropped = {
      "connection",   "proxy-connection", "keep-alive",  "transfer-encoding", "content-length",
      "content-type", "REMOTE_ADDR",      "REMOTE_PORT", "LOCAL_ADDR",        "LOCAL_PORT"};
  for (std::string_view dropped : kDropped) {
    // The size check comes first because std::equal reads as many characters from `name` as
    // `dropped` has.
    if (dropped.size() == name.size() &&
        std::equal(dropped.begin(), dropped.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return false;
    }
  }
  return true;
}

}  // namespace

struct TestProxy::State {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::string> targets;

  void forward(const httplib::Request& request, httplib::Response& response) {
    {
      // The lock covers only the recording, so a slow origin does not block targets() or other
      // requests. Targets that are refused below with 400 are recorded as well.
      std::lock_guard lock(mutex);
      targets.push_back(request.target);
    }
    // Absolute form: scheme://authority/path?query.
    const std::string_view target = request.target;
    const auto authority_start = target.find("://");
    if (target.substr(0, 7) != "http://" || authority_start == std::string_view::npos) {
      response.status = 400;
      return;
    }
    const auto path_start = target.find('/', authority_start + 3);
    const std::string origin(target.substr(0, path_start));
    const std::string path =
        path_start == std::string_view::npos ? "/" : std::string(target.substr(path_start));

    httplib::Headers headers;
    for (const auto& [name, value] : request.headers) {
      if (forwarded(name)) {
        headers.emplace(name, value);
      }
    }
    httplib::Client client(origin);
    client.set_decompress(false);
    httplib::Result result =
        request.method == "POST"
            ? client.Post(path, headers, request.body, request.get_header_value("Content-Type"))
            : client.Get(path, headers);
    // An empty result means that no HTTP reply came back, for instance on a refused connection; an
    // error status from the origin is a result and is passed on as it is.
    if (!result) {
      response.status = 502;
      return;
    }
    response.status = result->status;
    response.set_content(result->body, result->get_header_value("Content-Type"));
  }
};

TestProxy::TestProxy() : state_(std::make_unique<State>()) {
  State* state = state_.get();
  const auto handler = [state](const httplib::Request& request, httplib::Response& response) {
    state->forward(request, response);
  };
  state->server.Get(".*", handler);
  state->server.Post(".*", handler);
  // Binding before the thread starts makes the port known here and lets a failure be thrown to the
  // caller.
  port_ = state->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    throw std::runtime_error("test proxy: cannot listen on 127.0.0.1");
  }
  state->thread = std::thread([state] { state->server.listen_after_bind(); });
  wait_until_running(state->server);
}

// stop() makes listen_after_bind() return, which lets join() finish; the thread must be joined
// before State is destroyed, as it uses the server inside.
TestProxy::~TestProxy() {
  state_->server.stop();
  state_->thread.join();
}

std::string TestProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> TestProxy::targets() const {
  std::lock_guard lock(state_->mutex);
  return state_->targets;
}

}  // namespace larkspire::support
