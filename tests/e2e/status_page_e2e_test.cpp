// The development backend's status page as a person sees it: fetched over HTTP and rendered
// by headless Chromium, with hostile texts from an agent and from the command line that must
// come out as text, never as markup.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "model/api_response.h"
#include "model/registration.h"
#include "model/remote_action.h"
#include "model/telemetry_json.h"
#include "support/agent_process.h"
#include "support/dev_backend_process.h"
#include "support/files.h"
#include "support/find_program.h"
#include "support/temp_dir.h"
#include "sys/clock.h"
#include "sys/os_random.h"

namespace larkspire::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCode = "page-code";
// These texts try different ways out of their place in the page. The host name has a script
// element, an ampersand and both kinds of quote, the process name an element with an event
// handler, the mount point a quote and bracket that would close an attribute, and the error the
// end tags that would close a table.
constexpr const char* kHostileHost = "<script>alert(\"host\")</script> & 'co'";
constexpr const char* kHostileProcess = "<img src=x onerror=alert(1)>";
constexpr const char* kHostileMount = "/mnt/\"><b>bold</b>";
constexpr const char* kHostileError = "</td></tr></table><script>alert(2)</script>";

// Builds one upload in which only time, sequence number and processor load vary. The fresh
// idempotency key keeps the uploads distinct, so that none counts as a repeat of another.
model::TelemetryBatch batch_at(base::Timestamp at, std::uint64_t sequence, double cpu) {
  model::TelemetryBatch batch;
  batch.idempotency_key = sys::new_uuid_v4();
  batch.sequence_number = sequence;
  batch.collected_at = at;
  batch.metrics.push_back(model::MetricInput::make("cpu", "cpu.utilization_percent", "percent", cpu));
  // 8.0 * 2^30 and 2.0 * 2^30 bytes are exact binary multiples, so the page must show them as "2.0
  // GiB used of 8.0 GiB" without rounding.
  batch.metrics.push_back(
      model::MetricInput::make("memory", "memory.total_bytes", "bytes", 8.0 * (1ULL << 30)));
  batch.metrics.push_back(
      model::MetricInput::make("memory", "memory.used_bytes", "bytes", 2.0 * (1ULL << 30)));
  // Total and used carry the same mount and disk labels, which is what ties the two figures to one
  // file system.
  for (const char* key : {"storage.total_bytes", "storage.used_bytes"}) {
    batch.metrics.push_back(model::MetricInput::make("storage", key, "bytes", 1e9)
                                .with_label("mount", kHostileMount)
                                .with_label("disk", "/dev/vdb"));
  }
  base::FreeForm items = base::FreeForm::array();
  items.push_back(base::FreeForm::object({{"pid", 4321},
                                          {"name", kHostileProcess},
                                          {"cpu_percent", 87.5},
                                          {"memory_bytes", 1048576}}));
  // A process may have no processor figure. The null covers that case beside the 87.5 of the first
  // item.
  items.push_back(base::FreeForm::object(
      {{"pid", 99}, {"name", "quiet"}, {"cpu_percent", nullptr}, {"memory_bytes", 1}}));
  // The total differs from the two items listed on purpose: "of 250" on the page can then come
  // only from this field, not from counting the items.
  batch.snapshots.push_back({.category = "process",
                             .data = base::FreeForm::object({{"items", items}, {"total", 250}}),
                             .observed_at = {}});
  return batch;
}

// Fills a fresh backend for each test through its HTTP interface and its command line, so both
// tests look at the same kind of page. The steps build on each other: registration yields the
// token for all later requests, the action must be queued before the poll can return it, and the
// poll yields the nonce and id needed to report the result.
class StatusPageE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.emplace(db_, std::vector<std::string>{"--registration-code", kCode});
    httplib::Client client("127.0.0.1", backend_->port());
    model::RegistrationRequest request{.registration_code = kCode,
                                       .installation_id = sys::new_uuid_v4(),
                                       .public_key = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo",
                                       .hostname = kHostileHost,
                                       .platform = "linux",
                                       .operating_system = "Debian GNU/Linux",
                                       .operating_system_version = "Linux 12 (bookworm)",
                                       .architecture = "x86_64",
                                       .agent_version = "1.0.1"};
    const auto enrolled =
        client.Post("/api/v1/agent/register", model::write_json(request), "application/json");
    // The response is tested before its status because it is empty when the request itself failed.
    // A fatal failure in SetUp also keeps the test body from running on a half-filled page.
    ASSERT_TRUE(enrolled && enrolled->status == 201);
    const auto result = model::read_enveloped<model::RegistrationResult>(enrolled->body);
    ASSERT_TRUE(result);
    const httplib::Headers auth{{"X-Agent-Token", result->agent_token}};

    // Three points in the last hour, one older that the chart leaves out.
    const base::Timestamp now = sys::now_utc();
    std::uint64_t sequence = 0;
    // Sent oldest first with sequence numbers 0 to 3. The newest batch therefore has sequence 3
    // and a load of 35.0, the two values the page test looks for.
    for (const auto& [ago, cpu] : std::vector<std::pair<std::chrono::minutes, double>>{
             {90min, 5.0}, {40min, 20.0}, {20min, 60.0}, {1min, 35.0}}) {
      const auto sent = client.Post("/api/v1/agent/telemetry", auth,
                                    model::write_json(batch_at(now - ago, sequence++, cpu)),
                                    "application/json");
      ASSERT_TRUE(sent && sent->status == 202);
    }

    // The command is a process of its own that works on the database of the running backend, and
    // the poll below must already see the action. Its "<svc>" is a hostile text that comes from
    // the command line, not from the agent.
    ASSERT_EQ(support::run_dev_backend_command(
                  db_, {"queue-action", result->device_id.to_string(), "service.restart",
                        R"({"service":"<svc>"})"})
                  .status,
              0);
    const auto poll = client.Get("/api/v1/agent/remote-actions?limit=10", auth);
    ASSERT_TRUE(poll && poll->status == 200);
    const auto actions = model::read_enveloped<model::AgentRemoteActionBatch>(poll->body);
    ASSERT_TRUE(actions && actions->actions.size() == 1);
    // The result has to carry the nonce handed out by the poll, so it cannot be prepared earlier.
    // The hostile message reaches the page as the error of a failed action.
    const model::AgentActionResult failed{.nonce = actions->actions[0].nonce,
                                          .status = model::AgentActionResultStatus::kFailed,
                                          .result = base::FreeForm::object(),
                                          .error_code = "ACTION_FAILED",
                                          .error_message = kHostileError};
    const auto reported = client.Post(
        "/api/v1/agent/remote-actions/" + actions->actions[0].action_id.to_string() + "/result",
        auth, model::write_json(failed), "application/json");
    ASSERT_TRUE(reported && reported->status == 200);
    ASSERT_EQ(support::run_dev_backend_command(
                  db_, {"publish-update", "1.1.0", "https://downloads.example/a?b=1&c=<2>",
                        std::string(64, 'f')})
                  .status,
              0);
  }

  std::string url() const { return backend_->origin() + "/"; }

  // The order of these members matters: db_ is computed from dir_, so dir_ must be declared first.
  // Destruction runs the other way round, so backend_ goes before the directory that holds its
  // database.
  support::TempDir dir_;
  std::filesystem::path db_ = dir_.path() / "dev.db";
  std::optional<support::DevBackendProcess> backend_;
};

TEST_F(StatusPageE2eTest, ShowsEverySectionWithHostileTextsEscaped) {
  httplib::Client client("127.0.0.1", backend_->port());
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"),
            std::string::npos);
  const std::string& html = page->body;

  // No markup of ours runs or loads anything, and none of theirs got through.
  for (const char* forbidden : {"<script", "<img", "<b>", "<link", "<iframe", "<a "}) {
    EXPECT_EQ(html.find(forbidden), std::string::npos) << forbidden;
  }
  // The absence of markup alone would also hold if the texts were dropped. Finding each one in
  // escaped form shows that it is displayed. Quotes are escaped too, as &quot; and &#39;.
  for (const char* escaped :
       {"&lt;script&gt;alert(&quot;host&quot;)&lt;/script&gt; &amp; &#39;co&#39;",
        "&lt;img src=x onerror=alert(1)&gt;", "/mnt/&quot;&gt;&lt;b&gt;bold&lt;/b&gt;",
        "&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;script&gt;alert(2)&lt;/script&gt;",
        "{&quot;service&quot;:&quot;&lt;svc&gt;&quot;}",
        "https://downloads.example/a?b=1&amp;c=&lt;2&gt;"}) {
    EXPECT_NE(html.find(escaped), std::string::npos) << escaped;
  }
  for (const char* shown :
       {"<dd class=\"last-sequence\">3</dd>", "<dd class=\"cpu-figure\">35.0 %</dd>",
        "2.0 GiB used of 8.0 GiB", "Busiest processes (of 250)", "<td class=\"num\">87.5</td>",
        "<td class=\"status-failed\">failed</td>", "version <strong>1.1.0</strong>"}) {
    EXPECT_NE(html.find(shown), std::string::npos) << shown;
  }
  // The chart: three of the four batches fall in the last hour, oldest first.
  std::smatch line;
  // [^>]* keeps the match inside a single tag; the group captures the content of the points
  // attribute.
  ASSERT_TRUE(std::regex_search(html, line, std::regex(R"(<polyline[^>]* points="([^"]*)\")")));
  const std::string points = line[1];
  // A point is written as "x,y", so each has one comma and three commas mean three points. The
  // batch from 90 minutes ago is the one left out.
  EXPECT_EQ(std::count(points.begin(), points.end(), ','), 3) << points;
  std::vector<double> xs;
  // Takes the number directly before each comma, which is the x value: "12.5,80 40,20" gives 12.5
  // and 40.
  const std::regex x_of_point(R"(([\d.]+),)");
  for (std::sregex_iterator it(points.begin(), points.end(), x_of_point), end;
       it != end; ++it) {
    xs.push_back(std::stod((*it)[1]));
  }
  // Rising x values show that the points are drawn in order of time.
  EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end())) << points;
}

TEST_F(StatusPageE2eTest, RendersInHeadlessChromium) {
  const auto chromium = support::find_program("chromium");
  if (!chromium) {
    GTEST_SKIP() << "chromium is not installed (scripts/bootstrap installs it); the page was "
                    "checked over HTTP only";
  }
  // Profile and HOME both point into a temporary directory, so the browser neither reads nor
  // changes the profile of whoever runs the test.
  support::TempDir profile;
  // Both browser runs share these flags. The window size is also the expected size of the
  // screenshot, so the two checks at the end must change with it.
  const std::vector<std::string> common = {
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--user-data-dir=" + (profile.path() / "profile").string(), "--window-size=1024,1400"};
  const std::map<std::string, std::string> env = {{"HOME", profile.path().string()}};

  // A copy, so that --dump-dom does not carry over into the screenshot run.
  auto dump_args = common;
  dump_args.insert(dump_args.end(), {"--dump-dom", url()});
  support::AgentProcess dump(chromium->string(), dump_args, env);
  const support::AgentExit dumped = dump.wait(60s);
  ASSERT_EQ(dumped.status, 0) << dumped.err;
  const std::string& dom = dumped.out;
  // The browser's own view of the document: the texts are text nodes, no element came in.
  EXPECT_EQ(dom.find("<script"), std::string::npos);
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  // The browser writes its parsed document back as HTML, where text nodes have only &, < and >
  // escaped. The quotes therefore appear plain here, although the page source has &quot; and
  // &#39;.
  EXPECT_NE(dom.find("<h2>&lt;script&gt;alert(\"host\")&lt;/script&gt; &amp; 'co'</h2>"),
            std::string::npos)
      << dom;
  for (const char* shown : {"Processor usage, last hour", "Busiest processes (of 250)",
                            "Remote actions", "service.restart", "ACTION_FAILED",
                            "Published: version <strong>1.1.0</strong>", "<svg", "<polyline"}) {
    EXPECT_NE(dom.find(shown), std::string::npos) << shown;
  }

  const std::filesystem::path png = profile.path() / "page.png";
  auto shot_args = common;
  shot_args.insert(shot_args.end(), {"--screenshot=" + png.string(), url()});
  // Started only after the first browser has ended, because both use the same profile directory.
  support::AgentProcess shot(chromium->string(), shot_args, env);
  const support::AgentExit shot_exit = shot.wait(60s);
  ASSERT_EQ(shot_exit.status, 0) << shot_exit.err;
  const std::string image = support::read_file(png);
  // be32 reads up to byte 23: 8 bytes of signature, 4 of chunk length, 4 of chunk type, then 4
  // each for width and height. A shorter file must stop the test here, before those reads.
  ASSERT_GE(image.size(), 24U);
  EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Width and height from the IHDR chunk, big-endian.
  const auto be32 = [&image](std::size_t at) {
    std::uint32_t v = 0;
    // The cast matters because char may be signed: a byte of 0x80 or more would be sign-extended
    // and set all the higher bits. For the height, the bytes 00 00 05 78 give 0, 0, 5 and then 5 *
    // 256 + 120 = 1400.
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(image[at + i]);
    return v;
  };
  EXPECT_EQ(be32(16), 1024U);
  EXPECT_EQ(be32(20), 1400U);
  // A blank page of this size compresses to a few kilobytes; tables, text and the chart do not.
  EXPECT_GT(image.size(), 30'000U);
  // The checks above do not end the test when they fail, so the size is printed even when it
  // missed the limit.
  std::printf("status page screenshot: %zu bytes\n", image.size());
}

}  // namespace
}  // namespace larkspire::test
