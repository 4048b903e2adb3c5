/*
 * Exercises HttpClient over real connections to a local backend, a test proxy, a listener that
 * does not answer and TLS servers with test certificates. The outcome of send has two levels. It
 * is an error when no usable reply head was obtained, and otherwise a reply with its status, in
 * which body_error tells whether the body failed afterwards. The tests check both levels and
 * compare them with what the servers recorded. Those that depend on proxy variables or on the
 * system trust directory set these up themselves.
 */
#include "api/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "api/trust_directory.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/private_mounts.h"
#include "support/result_matchers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"
#include "support/test_certificates.h"
#include "support/test_proxy.h"
#include "support/unanswered_listener.h"

namespace larkspire::api {
namespace {

using support::FailsWith;
using support::IsOk;
using namespace std::chrono_literals;
using support::ScopedEnv;
using support::ScriptedResponse;
using support::TestBackend;

constexpr const char* kConfigurationPath = "/api/v1/agent/configuration";
constexpr const char* kTelemetryPath = "/api/v1/agent/telemetry";

// Cleared before a proxy test sets its own values, so that the settings of the machine cannot
// decide the outcome. REQUEST_METHOD is no proxy setting but marks a CGI environment, where
// HTTP_PROXY can stem from a request header, so it has to be out of the way too.
constexpr const char* kProxyVariables[] = {"HTTP_PROXY",  "http_proxy", "HTTPS_PROXY",
                                           "https_proxy", "ALL_PROXY",  "all_proxy",
                                           "NO_PROXY",    "no_proxy",   "REQUEST_METHOD"};

// Throws when the client cannot be created, because a fatal gtest assertion cannot be used in a
// function that returns a value. GoogleTest reports the exception as a failure of the running
// test. The defaults give a client without proxy and without an extra CA.
HttpClient make_client(std::chrono::seconds timeout = 5s, bool use_system_proxy = false,
                       std::string extra_ca_file = {}) {
  auto client = HttpClient::create(timeout, use_system_proxy, std::move(extra_ca_file));
  if (!client) {
    throw std::runtime_error(client.error().report());
  }
  return std::move(*client);
}

// The two empty members are the agent token and the body, both absent in a plain GET.
HttpRequest get(std::string url) { return HttpRequest{HttpMethod::kGet, std::move(url), {}, {}}; }

// An origin where nothing listens: a server's port, taken and given back.
std::string dead_origin() {
  // The origin text is built before the backend is destroyed at the end of the function, so the
  // caller keeps an address whose port has just been released.
  TestBackend closed;
  return closed.origin();
}

// GoogleTest makes a new fixture object for each test, so the record of requests starts empty and
// absolute counts can be checked.
class HttpClientTest : public ::testing::Test {
 protected:
  std::string url(const std::string& path) const { return backend_.origin() + path; }

  TestBackend backend_;
};

TEST_F(HttpClientTest, EveryStatusReachesTheCallerAndRedirectsAreNotFollowed) {
  const struct {
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {200, R"({"data":{"ok":true}})", {}},
      {204, "", {}},
      {302, "", {{"Location", "/api/v1/agent/elsewhere"}}},
      {401, R"({"error":"unauthorized"})", {}},
      {422, R"({"error":"rejected"})", {}},
      {503, "maintenance", {{"Retry-After", "5"}}},
  };
  // The redirect target would answer, so a client that followed the 302 would return 200 with
  // "followed" and leave a second request in the record.
  backend_.set_default("GET", "/api/v1/agent/elsewhere", ScriptedResponse(200, "followed"));
  HttpClient client = make_client();
  std::size_t sent = 0;
  for (const auto& c : cases) {
    ScriptedResponse response(c.status, c.body);
    response.headers = c.headers;
    backend_.enqueue("GET", kConfigurationPath, std::move(response));
    auto reply = client.send(get(url(kConfigurationPath)));
    ++sent;
    // Even 401 and 503 are replies and not errors at this level; judging the status is left to the
    // caller.
    ASSERT_TRUE(reply) << c.status << ": " << reply.error().message();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body) << c.status;
    EXPECT_FALSE(reply->body_error) << c.status;
    // Integer division gives the status class: 204 / 100 is 2 and counts as success, 302 / 100 is
    // 3 and does not.
    EXPECT_EQ(reply->success(), c.status / 100 == 2) << c.status;
    EXPECT_EQ(backend_.requests().size(), sent) << "a redirect was followed after " << c.status;
  }
}

TEST_F(HttpClientTest, SendsTheAgentHeadersAndTheBodyAsGiven) {
  backend_.set_default("POST", kTelemetryPath, ScriptedResponse(202, "{}"));
  backend_.set_default("GET", "/api/v1/agent/remote-actions", ScriptedResponse(200, "{}"));
  HttpClient client = make_client();
  // Large enough that libcurl would otherwise announce "Expect: 100-continue" and wait.
  const std::string batch = R"({"samples":")" + std::string(2 << 20, 'x') + R"("})";
  ASSERT_TRUE(client.send({HttpMethod::kPost, url(kTelemetryPath), "token-123", batch}));
  ASSERT_TRUE(client.send(get(url("/api/v1/agent/remote-actions?limit=10"))));
  // No body at all, as opposed to an empty string, to see which headers a bare POST still carries.
  ASSERT_TRUE(client.send({HttpMethod::kPost, url(kTelemetryPath), std::nullopt, std::nullopt}));

  const auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 3U);
  const auto& post = requests[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, kTelemetryPath);
  EXPECT_EQ(post.version, "HTTP/1.1");
  EXPECT_EQ(post.header("User-Agent"), "larkspire-agent/1.0.1");
  EXPECT_EQ(post.header("X-Agent-Token"), "token-123");
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  // libcurl adds a form content type to a POST by itself. The count shows that the JSON type
  // replaced it instead of being sent beside it.
  EXPECT_EQ(post.header_count("Content-Type"), 1U);
  EXPECT_EQ(post.header("Content-Length"), std::to_string(batch.size()));
  EXPECT_EQ(post.header_count("Expect"), 0U);
  // Without this header the server is not asked to compress, so the body arrives as the plain
  // bytes the caller will read.
  EXPECT_EQ(post.header_count("Accept-Encoding"), 0U);
  EXPECT_EQ(post.body, batch);

  const auto& poll = requests[1];
  EXPECT_EQ(poll.method, "GET");
  // The target keeps the query string and the path does not, which is why the reply could be
  // registered without "?limit=10".
  EXPECT_EQ(poll.target, "/api/v1/agent/remote-actions?limit=10");
  EXPECT_EQ(poll.path, "/api/v1/agent/remote-actions");
  EXPECT_EQ(poll.header("User-Agent"), "larkspire-agent/1.0.1");
  EXPECT_EQ(poll.header_count("X-Agent-Token"), 0U);
  EXPECT_EQ(poll.header_count("Content-Type"), 0U);
  EXPECT_EQ(poll.header_count("Accept-Encoding"), 0U);
  EXPECT_EQ(poll.body, "");

  // A body-less POST announces no form content.
  const auto& bare = requests[2];
  EXPECT_EQ(bare.header_count("X-Agent-Token"), 0U);
  EXPECT_EQ(bare.header_count("Content-Type"), 0U);
  // An explicit zero tells the server that no body follows, so it need not wait for one.
  EXPECT_EQ(bare.header("Content-Length"), "0");
}

TEST_F(HttpClientTest, RefusesRequestsItCannotSendFaithfully) {
  HttpClient client = make_client();
  // The token with the line break would end its header and begin another one of its own. The token
  // with the NUL is built with an explicit length of 7, since the plain constructor would stop
  // after "abc" and the row would test a valid token.
  const struct {
    const char* label;
    HttpRequest request;
    const char* message;
  } cases[] = {
      {"token with a line break",
       {HttpMethod::kPost, url(kTelemetryPath), "abc\r\nX-Injected: 1", "{}"},
       "agent token is not a valid header value"},
      {"token with a NUL",
       {HttpMethod::kGet, url(kConfigurationPath), std::string("abc\0def", 7), std::nullopt},
       "agent token is not a valid header value"},
      {"GET with a body",
       {HttpMethod::kGet, url(kConfigurationPath), std::nullopt, "{}"},
       "a GET request carries no body"},
  };
  for (const auto& c : cases) {
    auto reply = client.send(c.request);
    ASSERT_THAT(reply, FailsWith(c.message)) << c.label;
  }
  // Here the refusal comes with libcurl's own wording, so the text is searched rather than
  // compared as a whole.
  for (const char* target : {"ftp://127.0.0.1/file", "file:///etc/passwd"}) {
    auto reply = client.send(get(target));
    ASSERT_FALSE(reply) << target;
    EXPECT_NE(reply.error().message().find("Unsupported protocol"), std::string::npos)
        << reply.error().message();
  }
  // The refused requests in the table were addressed to this backend, so an empty record shows
  // that they were stopped before anything was sent.
  EXPECT_TRUE(backend_.requests().empty());
}

TEST_F(HttpClientTest, ASlowReplyFailsWithTheTimeLimit) {
  backend_.enqueue("GET", kConfigurationPath, ScriptedResponse(200, "{}").after(3s));
  HttpClient client = make_client(1s);
  auto reply = client.send(get(url(kConfigurationPath)));
  ASSERT_FALSE(reply);
  // Two pieces are looked for: libcurl's general text for the error code, and the detail about
  // this transfer that is added to it.
  EXPECT_NE(reply.error().message().find("Timeout was reached"), std::string::npos)
      << reply.error().message();
  EXPECT_NE(reply.error().message().find("timed out"), std::string::npos)
      << reply.error().message();
}

TEST_F(HttpClientTest, ABodyThatFailsAfterTheHeadKeepsTheStatus) {
  HttpClient client = make_client(1s);
  for (int status : {200, 503}) {
    // The head goes out at once and the body only after three seconds, past the one-second limit.
    // The client therefore knows the status when the time runs out.
    backend_.enqueue("GET", kConfigurationPath, ScriptedResponse(status, "{}").body_after(3s));
    auto reply = client.send(get(url(kConfigurationPath)));
    // A failure after the head is still a successful send. This lets a caller that needs only the
    // status go on, and lets the others see from body_error that the body is unusable.
    ASSERT_TRUE(reply) << status << ": " << reply.error().message();
    EXPECT_EQ(reply->status, status);
    ASSERT_TRUE(reply->body_error) << status;
    EXPECT_NE(reply->body_error->message().find("Timeout was reached"), std::string::npos)
        << reply->body_error->message();
    EXPECT_EQ(reply->body, "");
  }
}

TEST(HttpClientConnectTest, ConnectingGivesUpAfterTenSecondsWhateverTheRequestLimit) {
  support::UnansweredListener unreachable;
  // The request limit is set far above the connect limit, so that the time measured can only come
  // from the latter.
  HttpClient client = make_client(60s);
  auto reply = client.send(get(unreachable.origin() + kConfigurationPath));
  ASSERT_FALSE(reply);
  // libcurl states the time it waited ("Failed to connect to ... after 10001 ms"); with the
  // request limit alone it would be 60 s.
  const std::string& message = reply.error().message();
  const auto after = message.find(" after ");
  ASSERT_NE(after, std::string::npos) << message;
  // " after " is seven characters long, so the number starts at after + 7. std::stol stops at the
  // first character that is not a digit: from "10001 ms" it reads 10001, which lies within the
  // bounds below.
  const long milliseconds = std::stol(message.substr(after + 7));
  EXPECT_NE(message.find(" ms", after), std::string::npos) << message;
  EXPECT_GE(milliseconds, 10000);
  // The wide margin allows for a slow machine, yet stays well clear of the 60000 ms that the
  // request limit alone would give.
  EXPECT_LT(milliseconds, 30000);
}

TEST_F(HttpClientTest, AZeroTimeLimitFailsWithoutSending) {
  // To libcurl a timeout of zero means no limit at all, so zero cannot simply be handed on. It has
  // to fail at once, and with the same text as a real timeout.
  HttpClient client = make_client(0s);
  auto reply = client.send(get(url(kConfigurationPath)));
  EXPECT_THAT(reply, FailsWith("Timeout was reached"));
  EXPECT_TRUE(backend_.requests().empty());
}

TEST_F(HttpClientTest, ReplyBodiesAreCapped) {
  const std::size_t cap = HttpClient::kMaxReplyBodyBytes;
  // The first two rows sit on either side of the limit, at cap and cap + 1 bytes. The third has
  // the same size as the second but declares no length, so the excess shows only during the
  // transfer.
  const struct {
    const char* label;
    std::size_t size;
    bool chunked;
    bool accepted;
  } cases[] = {
      {"at the cap", cap, false, true},
      {"declared beyond the cap", cap + 1, false, false},
      {"chunked beyond the cap", cap + 1, true, false},
  };
  // Has to exist before the first refusal, since the events are counted over the whole table.
  support::LogCapture log;
  HttpClient client = make_client();
  for (const auto& c : cases) {
    ScriptedResponse response(200, std::string(c.size, 'a'));
    response.chunked = c.chunked;
    backend_.enqueue("GET", kConfigurationPath, std::move(response));
    auto reply = client.send(get(url(kConfigurationPath)));
    // A body that is too large is no failure of send: the status is kept and the refusal is found
    // in body_error.
    ASSERT_TRUE(reply) << c.label << ": " << reply.error().message();
    EXPECT_EQ(reply->status, 200) << c.label;
    if (c.accepted) {
      EXPECT_FALSE(reply->body_error) << c.label;
      EXPECT_EQ(reply->body.size(), c.size) << c.label;
    } else {
      ASSERT_TRUE(reply->body_error) << c.label;
      EXPECT_EQ(reply->body_error->message(),
                "reply body exceeds the limit of " + std::to_string(cap) + " bytes");
      // What had been read before the cap was passed is thrown away, so a caller cannot mistake a
      // truncated body for a complete one.
      EXPECT_EQ(reply->body, "") << c.label;
    }
  }
  // The client is still usable after an aborted transfer.
  backend_.enqueue("GET", kConfigurationPath, ScriptedResponse(200, "small"));
  auto after = client.send(get(url(kConfigurationPath)));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "small");
  // Two refusals, one line saying why.
  const auto events = log.events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].name(), "backend_reply_too_large");
  EXPECT_EQ(events[0].level, "WARN");
  EXPECT_EQ(events[0].text("url"), url(kConfigurationPath));
  // Written out as a number, 256 * 1024, so that a change of the constant is noticed here; the
  // other checks follow the constant.
  EXPECT_EQ(events[0]["limit_bytes"], 262144);
}

TEST_F(HttpClientTest, ReusesOneConnectionAcrossRequests) {
  backend_.set_default("GET", kConfigurationPath, ScriptedResponse(200, "{}"));
  backend_.set_default("POST", kTelemetryPath, ScriptedResponse(202, "{}"));
  HttpClient client = make_client();
  ASSERT_TRUE(client.send(get(url(kConfigurationPath))));
  ASSERT_TRUE(client.send({HttpMethod::kPost, url(kTelemetryPath), "t", "{}"}));
  ASSERT_TRUE(client.send(get(url(kConfigurationPath))));
  // The first client is still alive and holds its connection, so the second one must connect from
  // a different port. This shows that connections belong to a client and are not shared between
  // them.
  HttpClient other = make_client();
  ASSERT_TRUE(other.send(get(url(kConfigurationPath))));

  const auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 4U);
  // The client's port identifies the connection: the same port means that the GET, the POST and
  // the second GET all travelled over one.
  EXPECT_EQ(requests[1].remote_port, requests[0].remote_port);
  EXPECT_EQ(requests[2].remote_port, requests[0].remote_port);
  EXPECT_NE(requests[3].remote_port, requests[0].remote_port);
}

TEST_F(HttpClientTest, WithTheProxySwitchOffTheEnvironmentIsIgnored) {
  ScopedEnv env;
  const std::string dead = dead_origin();
  // All names are cleared first, because a NO_PROXY left over from the machine could exempt the
  // host and hide that a proxy setting was obeyed.
  for (const char* name : kProxyVariables) {
    env.unset(name);
  }
  // Each variable points to an address where nothing listens, so obeying any that applies to this
  // URL would make the request fail instead of returning "direct".
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
    env.set(name, dead);
  }
  backend_.set_default("GET", kConfigurationPath, ScriptedResponse(200, "direct"));
  HttpClient client = make_client(5s, false);
  auto reply = client.send(get(url(kConfigurationPath)));
  ASSERT_THAT(reply, IsOk());
  EXPECT_EQ(reply->body, "direct");
  EXPECT_EQ(backend_.requests().size(), 1U);
}

TEST_F(HttpClientTest, WithTheProxySwitchOnTheEnvironmentDecides) {
  support::TestProxy proxy;
  const std::string dead = dead_origin();
  backend_.set_default("GET", kConfigurationPath, ScriptedResponse(200, "from backend"));
  const std::string target = url(kConfigurationPath);
  // The two flags are separate because a request can miss both servers. With a dead proxy it
  // reaches neither, as the client must not fall back to a direct connection, while NO_PROXY makes
  // it go direct past the same dead proxy. In the second row a dead HTTPS_PROXY does no harm,
  // since the URL is plain http.
  const struct {
    const char* label;
    std::vector<std::pair<const char*, std::string>> environment;
    bool through_proxy;
    bool reaches_backend;
  } cases[] = {
      {"HTTP_PROXY", {{"HTTP_PROXY", proxy.url()}}, true, true},
      {"http_proxy, HTTPS_PROXY not used for http",
       {{"http_proxy", proxy.url()}, {"HTTPS_PROXY", dead}},
       true,
       true},
      {"ALL_PROXY", {{"ALL_PROXY", proxy.url()}}, true, true},
      {"dead proxy", {{"HTTP_PROXY", dead}}, false, false},
      {"NO_PROXY exempts the host", {{"HTTP_PROXY", dead}, {"NO_PROXY", "127.0.0.1"}}, false, true},
      {"nothing set", {}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnv env;
    for (const char* name : kProxyVariables) {
      env.unset(name);
    }
    for (const auto& [name, value] : c.environment) {
      env.set(name, value);
    }
    // Proxy and backend serve all rows and their records only grow, so each row compares counts
    // from before and after. At the dead proxy row, three requests have already gone through the
    // proxy and the difference must be 0.
    const std::size_t proxied_before = proxy.targets().size();
    const std::size_t received_before = backend_.requests().size();
    // Created after the variables are set, so the row holds whether they are read at creation or
    // when sending.
    HttpClient client = make_client(5s, true);
    auto reply = client.send(get(target));
    EXPECT_EQ(proxy.targets().size() - proxied_before, c.through_proxy ? 1U : 0U);
    if (c.through_proxy) {
      // A proxy for plain http receives the full URL as the request target, not just the path,
      // because it has to learn the host from it.
      EXPECT_EQ(proxy.targets().back(), target);
    }
    EXPECT_EQ(backend_.requests().size() - received_before, c.reaches_backend ? 1U : 0U);
    if (c.reaches_backend) {
      ASSERT_THAT(reply, IsOk());
      EXPECT_EQ(reply->status, 200);
      EXPECT_EQ(reply->body, "from backend");
    } else {
      ASSERT_FALSE(reply);
      EXPECT_NE(reply.error().message().find("Couldn't connect"), std::string::npos)
          << reply.error().message();
    }
  }
}

class HttpClientTlsTest : public ::testing::Test {
 protected:
  support::TestCertificates certificates_;
};

TEST_F(HttpClientTlsTest, ATrustedCertificateCompletesTheRoundTrip) {
  TestBackend backend(certificates_.issue("server"));
  backend.set_default("POST", kTelemetryPath, ScriptedResponse(202, "accepted"));
  HttpClient client = make_client(5s, false, certificates_.ca_file());
  // The same server under a second host name. One certificate has to satisfy the name check for
  // both origins.
  const std::string localhost = "https://localhost:" + std::to_string(backend.port());
  for (const std::string& origin : {backend.origin(), localhost}) {
    auto reply = client.send({HttpMethod::kPost, origin + kTelemetryPath, "tok", R"({"a":1})"});
    ASSERT_TRUE(reply) << origin << ": " << reply.error().message();
    EXPECT_EQ(reply->status, 202);
    EXPECT_EQ(reply->body, "accepted");
  }
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].body, R"({"a":1})");
  EXPECT_EQ(requests[0].header("X-Agent-Token"), "tok");
}

TEST_F(HttpClientTlsTest, UnverifiableCertificatesAreRefused) {
  TestBackend trusted_elsewhere(certificates_.issue("server"));
  TestBackend wrong_name(certificates_.issue("other", "DNS:other.test"));
  // Each row spoils one condition only. The first certificate was issued for this server, but the
  // client lacks the CA. The second comes from the CA the client was given, but names other.test.
  const struct {
    const char* label;
    const TestBackend* backend;
    bool trust_test_ca;
    const char* detail;
  } cases[] = {
      {"issuer not trusted", &trusted_elsewhere, false, "certificate problem"},
      {"name does not match", &wrong_name, true, "no alternative certificate subject name matches"},
  };
  for (const auto& c : cases) {
    HttpClient client = make_client(5s, false, c.trust_test_ca ? certificates_.ca_file() : "");
    auto reply = client.send(get(c.backend->origin() + kConfigurationPath));
    ASSERT_FALSE(reply) << c.label;
    EXPECT_NE(reply.error().message().find(c.detail), std::string::npos)
        << c.label << ": " << reply.error().message();
    // The handshake fails before any HTTP is sent, so the backend must not have seen a request.
    EXPECT_TRUE(c.backend->requests().empty()) << c.label;
  }
}

// The production client (no test CA of its own) against a system trust directory that this
// test replaces, in a private mount namespace, with one it builds.
TEST_F(HttpClientTlsTest, SystemRootsComeFromTheHashedDirectoryElseFromTheBundle) {
  std::string why_not;
  auto mounts = support::PrivateMounts::enter(why_not);
  // Entering a private mount namespace is not possible on every system, so the test is skipped
  // with the reason instead of failing there.
  if (!mounts) GTEST_SKIP() << why_not;
  TestBackend backend(certificates_.issue("server"));
  backend.set_default("GET", kConfigurationPath, ScriptedResponse(200, "{}"));
  const std::string ca = support::read_file(certificates_.ca_file());
  const std::string bundle = "ca-certificates.crt";
  // The hashed link is a file named after a hash of the CA's subject, which is how OpenSSL finds a
  // CA in a directory. The files of each row make up the whole trust directory that the client
  // will see.
  const struct {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;
    bool trusted;
  } cases[] = {
      // A bundle that cannot be parsed would fail every handshake if it were read at all.
      {"hashed link; the bundle is not read",
       {{certificates_.ca_hashed_name(), ca}, {bundle, "x"}},
       true},
      {"no hashed link: the bundle", {{bundle, ca}}, true},
      {"neither holds the CA", {{"00000000.0", "x"}, {bundle, ""}}, false},
  };
  for (const auto& c : cases) {
    support::TempDir certs;
    for (const auto& [name, content] : c.files) support::write_file(certs.path() / name, content);
    // The directory is filled before it is bound over the system one, and the client is created
    // after that, so whatever it reads of the trust directory comes from this row.
    mounts->bind(certs.path(), kSystemTrustDirectory);
    HttpClient client = make_client();
    auto reply = client.send(get(backend.origin() + kConfigurationPath));
    // Undone before the results are checked, so the next row starts from the original directory
    // and this row's temporary one is no longer mounted when it goes away.
    mounts->unmount(kSystemTrustDirectory);
    EXPECT_EQ(reply.has_value(), c.trusted)
        << c.label << ": " << (reply ? "" : reply.error().message());
  }
  // The two trusted rows got through and the refused one left no request.
  EXPECT_EQ(backend.requests().size(), 2U);
}

TEST_F(HttpClientTlsTest, TheHttpsProxyVariableAppliesToHttpsUrls) {
  TestBackend backend(certificates_.issue("server"));
  backend.set_default("GET", kConfigurationPath, ScriptedResponse(200, "{}"));
  const std::string dead = dead_origin();
  const struct {
    const char* label;
    const char* no_proxy;
    bool reaches_backend;
  } cases[] = {
      {"through a dead proxy", nullptr, false},
      {"host exempted", "localhost,127.0.0.1", true},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    for (const char* name : kProxyVariables) {
      env.unset(name);
    }
    env.set("HTTPS_PROXY", dead);
    // A null pointer leaves the variable unset, which is not the same as setting it to an empty
    // string.
    if (c.no_proxy != nullptr) {
      env.set("no_proxy", c.no_proxy);
    }
    // The client trusts the test CA in both rows, so the failure in the first can only come from
    // the proxy and not from the certificate.
    HttpClient client = make_client(5s, true, certificates_.ca_file());
    auto reply = client.send(get(backend.origin() + kConfigurationPath));
    EXPECT_EQ(reply.has_value(), c.reaches_backend)
        << c.label << ": " << (reply ? "" : reply.error().message());
  }
  // Counted over both rows: only the exempted one may arrive, so the dead proxy was not bypassed
  // in the first.
  EXPECT_EQ(backend.requests().size(), 1U);
}

}  // namespace
}  // namespace larkspire::api
