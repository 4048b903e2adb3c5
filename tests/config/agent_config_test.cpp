/*
 * Builds agent settings from named text variables and checks the defaults, the accepted spellings
 * and the exact error chains. The variables come from an in-memory map turned into a lookup
 * function, so the tests that read a whole configuration neither use nor change the real
 * environment. An absent variable selects the default or leaves an optional field unset, while an
 * empty one counts as a value and is judged by the rules of its type. Reading stops at the first
 * bad variable, and its error lists the outer message before the cause.
 */
#include "config/agent_config.h"

#include <gtest/gtest.h>

#include <map>

#include "support/result_matchers.h"

namespace larkspire::config {
namespace {

using support::FailsWith;
using support::IsOk;
using Env = std::map<std::string, std::string>;

// The lambda holds its own copy of the map, so the lookup stays valid when the argument is a
// temporary, as in most calls here. A missing name gives nullopt, which is distinct from a
// variable set to an empty string.
EnvLookup lookup_in(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

base::Result<AgentConfig> read(const Env& env) { return AgentConfig::from_lookup(lookup_in(env)); }

TEST(AgentConfigTest, DefaultsWhenNothingIsSet) {
  auto config = read({});
  ASSERT_THAT(config, IsOk());
  EXPECT_EQ(config->backend_url.href(), "https://api.larkspire.io/api/v1");
  EXPECT_EQ(config->state_dir, "/var/lib/larkspire-agent");
  EXPECT_EQ(config->collection_interval, Seconds{30});
  EXPECT_EQ(config->request_timeout, Seconds{15});
  EXPECT_FALSE(config->update_manifest_url);
  EXPECT_FALSE(config->registration_code);
  EXPECT_EQ(config->configuration_refresh_cycles, 10U);
  EXPECT_EQ(config->remote_action_poll_cycles, 1U);
  EXPECT_EQ(config->update_check_cycles, 120U);
  EXPECT_EQ(config->buffer_max_files, 10000U);
  EXPECT_FALSE(config->use_system_proxy);
  EXPECT_FALSE(config->diagnostics);
  EXPECT_FALSE(config->update_public_key);
  EXPECT_FALSE(config->command_public_key);
}

// The same text goes into a duration and a plain count, so both must hold the full unsigned 64-bit
// range up to 2^64 - 1. Zero is accepted as it stands, with no lower bound on the interval.
TEST(AgentConfigTest, NumbersAcceptPlusSignLeadingZerosAndZero) {
  const struct {
    const char* text;
    std::uint64_t value;
  } cases[] = {{"+45", 45}, {"0", 0}, {"007", 7}, {"18446744073709551615", UINT64_MAX}};
  for (const auto& c : cases) {
    auto config = read({{"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", c.text},
                        {"LARKSPIRE_BUFFER_MAX_FILES", c.text}});
    ASSERT_TRUE(config) << c.text;
    EXPECT_EQ(config->collection_interval.count(), c.value);
    EXPECT_EQ(config->buffer_max_files, c.value);
  }
}

// A number must be used up whole: spaces, units, separators and a lone sign are all refused. The
// last text is 2^64, one more than the largest value accepted above, and has a cause of its own.
TEST(AgentConfigTest, BadNumbersNameTheVariableOverTheCause) {
  const struct {
    const char* text;
    const char* cause;
  } cases[] = {
      {"", "cannot parse integer from empty string"},
      {"30s", "invalid digit found in string"},
      {" 30", "invalid digit found in string"},
      {"-1", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"1_000", "invalid digit found in string"},
      {"0x10", "invalid digit found in string"},
      {"18446744073709551616", "number too large to fit in target type"},
  };
  for (const char* name :
       {"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "LARKSPIRE_REQUEST_TIMEOUT_SECONDS",
        "LARKSPIRE_CONFIGURATION_REFRESH_CYCLES", "LARKSPIRE_REMOTE_ACTION_POLL_CYCLES",
        "LARKSPIRE_UPDATE_CHECK_CYCLES", "LARKSPIRE_BUFFER_MAX_FILES"}) {
    // Each variable is tried alone with each text, so the name in the message can only come from
    // the variable being read.
    for (const auto& c : cases) {
      auto config = read({{name, c.text}});
      ASSERT_FALSE(config) << name << "=" << c.text;
      EXPECT_EQ(config.error().chain(),
                (std::vector<std::string>{std::string("invalid numeric value for ") + name, c.cause}));
    }
  }
}

TEST(AgentConfigTest, BooleansAreExactlyTrueOrFalse) {
  for (const char* name : {"LARKSPIRE_USE_SYSTEM_PROXY", "LARKSPIRE_DIAGNOSTICS"}) {
    // The parser is called directly here, which lets one loop serve both variables without naming
    // their fields.
    EXPECT_TRUE(*boolean(lookup_in({{name, "true"}}), name));
    EXPECT_FALSE(*boolean(lookup_in({{name, "false"}}), name));
    for (const char* bad : {"True", "TRUE", "1", "yes", "", " true", "false "}) {
      auto config = read({{name, bad}});
      ASSERT_FALSE(config) << bad;
      EXPECT_EQ(config.error().chain(),
                (std::vector<std::string>{std::string("invalid boolean value for ") + name,
                                          "provided string was not `true` or `false`"}));
    }
  }
}

TEST(AgentConfigTest, BackendUrlValidation) {
  const struct {
    const char* text;
    const char* stored;  // nullptr: rejected
    const char* message;
  } cases[] = {
      {"http://localhost:8080/api/v1", "http://localhost:8080/api/v1", nullptr},
      {"http://127.4.5.6/api", "http://127.4.5.6/api", nullptr},
      {"http://[::1]:9000/x", "http://[::1]:9000/x", nullptr},
      {"http://LOCALHOST/", "http://localhost/", nullptr},
      {"http://0x7f000001/", "http://127.0.0.1/", nullptr},
      {"HTTPS://Api.Example.COM:443", "https://api.example.com/", nullptr},
      {"https://api.example.com/api/v1/", "https://api.example.com/api/v1/", nullptr},
      {"https://u:p@h.example/p?q#f", "https://u:p@h.example/p?q#f", nullptr},
      {"http://192.168.1.10/", nullptr,
       "unencrypted HTTP is only allowed for loopback development endpoints"},
      {"http://localhost.example.com/", nullptr,
       "unencrypted HTTP is only allowed for loopback development endpoints"},
      {"http://localhost./", nullptr,
       "unencrypted HTTP is only allowed for loopback development endpoints"},
      {"http://[::2]/", nullptr,
       "unencrypted HTTP is only allowed for loopback development endpoints"},
      {"ftp://localhost/", nullptr, "Larkspire only supports HTTP or HTTPS endpoints"},
      {"file:///etc/passwd", nullptr, "Larkspire only supports HTTP or HTTPS endpoints"},
  };
  for (const auto& c : cases) {
    auto url = validated_backend_url(c.text);
    if (c.stored != nullptr) {
      ASSERT_TRUE(url) << c.text << ": " << url.error().message();
      EXPECT_EQ(url->href(), c.stored);
    } else {
      ASSERT_FALSE(url) << c.text;
      // The chain has a single entry, as a refused scheme or host has no deeper cause to report.
      EXPECT_EQ(url.error().chain(), std::vector<std::string>{c.message}) << c.text;
    }
  }
}

TEST(AgentConfigTest, UnparsableUrlsCarryTheTextVerbatim) {
  auto config = read({{"LARKSPIRE_BACKEND_URL", "not a url"}});
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().chain(),
            (std::vector<std::string>{"invalid URL: not a url", "relative URL without a base"}));

  // An empty text is not the same as an unset variable: it is parsed as a URL and fails, and the
  // quoted text after the colon is empty.
  auto empty_manifest = read({{"LARKSPIRE_UPDATE_MANIFEST_URL", ""}});
  EXPECT_THAT(empty_manifest, FailsWith("invalid URL: "));

  // Ports end at 65535.
  auto port = read({{"LARKSPIRE_BACKEND_URL", "https://h:99999/"}});
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().chain(),
            (std::vector<std::string>{"invalid URL: https://h:99999/", "invalid port number"}));
}

// The map is sorted by name, so going through it would report LARKSPIRE_BUFFER_MAX_FILES first.
// The interval is expected instead, which ties the result to the reading order of the
// configuration.
TEST(AgentConfigTest, FirstBadVariableInReadingOrderIsReported) {
  auto config = read({{"LARKSPIRE_DIAGNOSTICS", "yes"},
                      {"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", "soon"},
                      {"LARKSPIRE_BUFFER_MAX_FILES", "-1"}});
  EXPECT_THAT(config, FailsWith("invalid numeric value for LARKSPIRE_COLLECTION_INTERVAL_SECONDS"));
}

// The bytes 0xFF and 0xFE never occur in UTF-8. Such a value falls back to the default without an
// error, even for the number and the boolean, which would refuse other bad text.
TEST(AgentConfigTest, NonUtf8ValuesCountAsUnsetExceptTheStateDirectory) {
  const std::string bad = "\xff\xfe";
  auto config = read({{"LARKSPIRE_BACKEND_URL", bad},
                      {"LARKSPIRE_COLLECTION_INTERVAL_SECONDS", bad},
                      {"LARKSPIRE_DIAGNOSTICS", bad},
                      {"LARKSPIRE_REGISTRATION_CODE", bad},
                      {"LARKSPIRE_STATE_DIR", "/tmp/" + bad}});
  ASSERT_THAT(config, IsOk());
  EXPECT_EQ(config->backend_url.href(), "https://api.larkspire.io/api/v1");
  EXPECT_EQ(config->collection_interval, Seconds{30});
  EXPECT_FALSE(config->diagnostics);
  EXPECT_FALSE(config->registration_code);
  // Paths on Linux are byte strings, so the directory is compared in its native form and must keep
  // both bytes.
  EXPECT_EQ(config->state_dir.native(), "/tmp/" + bad);
}

TEST(AgentConfigTest, TextsAreStoredUnchangedEmptyIncluded) {
  auto config = read({{"LARKSPIRE_REGISTRATION_CODE", ""},
                      {"LARKSPIRE_UPDATE_PUBLIC_KEY", ""},
                      {"LARKSPIRE_COMMAND_PUBLIC_KEY", " key "},
                      {"LARKSPIRE_UPDATE_MANIFEST_URL", "https://updates.example/m.json"}});
  ASSERT_TRUE(config);
  // An optional compared with "" is equal only if it holds an empty string, so this also proves
  // the field is set. The key below keeps its outer spaces, as nothing is trimmed.
  EXPECT_EQ(config->registration_code, "");
  EXPECT_EQ(config->update_public_key, "");
  EXPECT_EQ(config->command_public_key, " key ");
  ASSERT_TRUE(config->update_manifest_url);
  EXPECT_EQ(config->update_manifest_url->href(), "https://updates.example/m.json");
}

}  // namespace
}  // namespace larkspire::config
