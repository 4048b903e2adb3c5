/*
 * Runs check_for_update against a scripted local backend and judges it from outside, by the
 * requests the backend received and the lines that were logged. The fixture's signer both signs
 * the manifests and supplies the public key put into the configuration, so a signature fails only
 * where a test breaks the pair. Replies have to be queued before the check that consumes them.
 */
#include "agent/update_check.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/agent_job_test.h"
#include "support/ed25519_signer.h"
#include "support/signed_manifest.h"
#include "support/unanswered_listener.h"

namespace larkspire::agent {
namespace {

using support::LoggedEvent;
using support::ScriptedResponse;
using namespace std::chrono_literals;

constexpr const char* kManifestPath = "/releases/agent/manifest.json";

nlohmann::ordered_json failed(const std::string& error) {
  return {{"message", "agent_update_check_failed"}, {"error", error}};
}

// No state is involved; the client waits one second per request.
class UpdateCheckTest : public support::AgentJobTest {
 protected:
  UpdateCheckTest() : AgentJobTest(1s), signer_(support::Ed25519Signer::with_seed_byte(42)) {}

  // An absent argument leaves its variable out of the map, so the lookup answers nullopt for it.
  // That differs from an empty key, which is set and gets as far as the key checks. The lookup
  // reads this map alone, so variables of the machine running the test play no part.
  config::AgentConfig config(std::optional<std::string> url, std::optional<std::string> key) {
    std::map<std::string, std::string> env{{"LARKSPIRE_BACKEND_URL", backend_.base_url()}};
    if (url) env["LARKSPIRE_UPDATE_MANIFEST_URL"] = *url;
    if (key) env["LARKSPIRE_UPDATE_PUBLIC_KEY"] = *key;
    return config::AgentConfig::from_lookup([env](const char* name) -> std::optional<std::string> {
             auto it = env.find(name);
             return it == env.end() ? std::nullopt : std::optional(it->second);
           })
        .value();
  }
  config::AgentConfig configured() {
    return config(backend_.origin() + kManifestPath, signer_.public_key_text());
  }
  // Replies for the path are used up in the order queued, one for each check.
  void serve(ScriptedResponse response) {
    backend_.enqueue("GET", kManifestPath, std::move(response));
  }
  std::string manifest(const std::string& version, const std::string& url) {
    return support::signed_manifest_json(signer_, {.version = version, .url = url});
  }

  support::Ed25519Signer signer_;
};

TEST_F(UpdateCheckTest, WithoutBothUrlAndKeyNothingIsRequestedOrLogged) {
  // A much newer version stands ready, so a check that went ahead by mistake would leave a request
  // behind.
  backend_.set_default("GET", kManifestPath, ScriptedResponse(200, manifest("9.0.0", "https://x")));
  check_for_update(api_, config(backend_.origin() + kManifestPath, std::nullopt));
  check_for_update(api_, config(std::nullopt, signer_.public_key_text()));
  check_for_update(api_, config(std::nullopt, std::nullopt));
  EXPECT_TRUE(backend_.requests().empty());
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(UpdateCheckTest, NewerVersionIsReportedWithTheManifestTextsAndNoToken) {
  // The version carries a pre-release and a build part, and still beats the running 1.0.1 because
  // 1.0.2 is the higher core version. The quote and backslash in the URL must come through JSON
  // parsing and logging unchanged.
  serve(ScriptedResponse(200, manifest("1.0.2-rc.1+b.7", "https://dl.example.com/a\"b\\c.deb")));
  check_for_update(api_, configured());
  EXPECT_EQ(logs_.events(),
            (std::vector<LoggedEvent>{{"INFO",
                                       {{"message", "agent_update_available"},
                                        {"version", "1.0.2-rc.1+b.7"},
                                        {"url", "https://dl.example.com/a\"b\\c.deb"}}}}));
  const auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kManifestPath);
  EXPECT_EQ(requests[0].header_count("X-Agent-Token"), 0U);
  EXPECT_EQ(requests[0].header("User-Agent"), "larkspire-agent/1.0.1");
}

// By semantic versioning a pre-release ranks below its release, so 1.0.1-rc.3 is older than the
// running 1.0.1.
TEST_F(UpdateCheckTest, SameOrOlderVersionLogsNothing) {
  serve(ScriptedResponse(200, manifest("1.0.1", "https://dl.example.com/a.deb")));
  serve(ScriptedResponse(200, manifest("1.0.1-rc.3", "https://dl.example.com/a.deb")));
  check_for_update(api_, configured());
  check_for_update(api_, configured());
  // Two requests prove that both manifests were fetched, so the silence comes from the version
  // comparison and not from a skipped check.
  EXPECT_EQ(backend_.requests().size(), 2U);
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(UpdateCheckTest, EachFailureIsOneWarningWithTheOutermostMessage) {
  const std::string good = manifest("1.0.2", "https://dl.example.com/a.deb");
  // The version is swapped after signing, five characters for five. The text stays valid JSON with
  // a newer version, 1.0.9, and only the signature no longer fits.
  std::string forged = good;
  forged.replace(forged.find("1.0.2"), 5, "1.0.9");
  // Each row breaks one step of the check. The manifests with the http URL and with the leading v
  // are properly signed, so those rows get past the signature and fail on their content. The last
  // row has two faults, and the HTTP status is the one reported.
  const struct {
    ScriptedResponse reply;
    std::string key;
    std::string error;
  } cases[] = {
      {ScriptedResponse(200, forged), signer_.public_key_text(),
       "update manifest signature verification failed"},
      {ScriptedResponse(404, "{}"), signer_.public_key_text(),
       "public metadata request returned HTTP 404 Not Found"},
      {ScriptedResponse(200, "{\"data\":" + good + "}"), signer_.public_key_text(),
       "public metadata response was invalid"},
      {ScriptedResponse(200, good + "x"), signer_.public_key_text(),
       "public metadata response was invalid"},
      {ScriptedResponse(200, manifest("1.0.2", "http://dl.example.com/a.deb")),
       signer_.public_key_text(), "update artifacts must be downloaded over HTTPS"},
      {ScriptedResponse(200, manifest("v1.0.2", "https://dl.example.com/a.deb")),
       signer_.public_key_text(), "invalid update version"},
      // Past the one-second request time limit.
      {ScriptedResponse(200, good).after(3s), signer_.public_key_text(),
       "public metadata request failed"},
      // The key is looked at only once a manifest has arrived.
      {ScriptedResponse(200, good), "", "update public key has an invalid length"},
      {ScriptedResponse(200, good), "not/base64", "update public key is not valid base64url"},
      {ScriptedResponse(503, ""), "not/base64",
       "public metadata request returned HTTP 503 "
       "Service Unavailable"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each row lets the comparison below demand exactly one event, with
    // nothing carried over from earlier rows.
    support::LogCapture logs;
    serve(c.reply);
    check_for_update(api_, config(backend_.origin() + kManifestPath, c.key));
    EXPECT_EQ(logs.events(), (std::vector<LoggedEvent>{{"WARN", failed(c.error)}}));
  }
}

TEST_F(UpdateCheckTest, ServerThatNeverAnswersFailsOnceAtTheTimeLimit) {
  const support::UnansweredListener silent;
  check_for_update(api_, config(silent.origin() + "/manifest.json", signer_.public_key_text()));
  // The text equals that of the late reply above: the log names the failed request but not the
  // cause beneath it.
  EXPECT_EQ(logs_.events(),
            (std::vector<LoggedEvent>{{"WARN", failed("public metadata request failed")}}));
}

}  // namespace
}  // namespace larkspire::agent
