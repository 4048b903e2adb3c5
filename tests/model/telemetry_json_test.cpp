/*
 * Pins down the JSON text of a telemetry batch and checks that reading it gives the same batch
 * back. The tests start from a batch with a fixed key, sequence number and time, add metrics and
 * snapshots, and compare the encoded bytes or pass them to the reader. Others feed the reader
 * hand-written bodies to separate what it defaults from what it refuses. One asymmetry is
 * deliberate in the expectations: a non-finite value can be written, as null, but such a batch
 * cannot be read again.
 */
#include "model/telemetry_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "support/result_matchers.h"

namespace larkspire::model {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using support::FailsWith;
using support::IsOk;

// Counts from the Unix epoch, and negative seconds reach back before 1970: at(-1, 1) is
// 1969-12-31T23:59:59.000000001Z.
base::Timestamp at(std::int64_t secs, std::int64_t nanos = 0) {
  return base::Timestamp{seconds{secs} + nanoseconds{nanos}};
}

constexpr const char* kKey = "5f0c7e3a-1b2d-4e4f-8a9b-0c1d2e3f4a5b";

// Its fixed values keep the encoded text predictable, so tests can compare whole strings.
TelemetryBatch empty_batch() {
  TelemetryBatch batch;
  batch.idempotency_key = *base::Uuid::parse(kKey);
  batch.sequence_number = 42;
  batch.collected_at = at(1'772'366'400);  // 2026-03-01T12:00:00Z
  return batch;
}

std::string metric_json(const MetricInput& metric) {
  std::string out;
  base::JsonWriter w(out);
  write_json(w, metric);
  return out;
}

TEST(TelemetryJsonTest, MetricWritesOptionalMembersOnlyWhenSet) {
  // The integer 42 is stored as a double and written as 42.0, so the value keeps a fraction part
  // even when it is whole.
  MetricInput metric = MetricInput::make("system.cpu", "cpu.utilization_percent", "percent", 42);
  EXPECT_EQ(metric_json(metric),
            R"({"category":"system.cpu","metric_key":"cpu.utilization_percent","value":42.0,)"
            R"("unit":"percent"})");
  // Added as z then a, but written a first: labels come out sorted by name, not in the order of
  // the calls.
  metric = std::move(metric).with_label("z", "1").with_label("a", "2");
  // 1,500,000 ns is 1.5 ms, written as .001500. The fraction takes six digits here, while a whole
  // second has none.
  metric.observed_at = at(1'772'366'400, 1'500'000);
  EXPECT_EQ(metric_json(metric),
            R"({"category":"system.cpu","metric_key":"cpu.utilization_percent","value":42.0,)"
            R"("unit":"percent","labels":{"a":"2","z":"1"},)"
            R"("observed_at":"2026-03-01T12:00:00.001500Z"})");
}

TEST(TelemetryJsonTest, LabelsAreCutByCharactersAndReplacedByName) {
  const std::string long_name(70, 'n');
  std::string long_value;
  for (int i = 0; i < 100; ++i) {
    long_value += "a\xC3\xA9";  // 200 characters, 300 bytes
  }
  MetricInput metric = MetricInput::make("c", "k", "u", 1.0).with_label(long_name, long_value);
  ASSERT_EQ(metric.labels.size(), 1U);
  const auto& [name, value] = *metric.labels.begin();
  EXPECT_EQ(name, std::string(64, 'n'));
  // A cut at 128 bytes would go wrong here: 42 pairs fill 126 bytes, the next `a` is byte 127, and
  // byte 128 would be the first half of `é`. The UTF-8 check below would catch such a split.
  EXPECT_EQ(value, long_value.substr(0, 64 * 3));  // 128 characters: 64 pairs of a, é
  EXPECT_TRUE(base::is_valid_utf8(value));

  metric = std::move(metric).with_label("mount", "/").with_label("mount", "/home");
  // These two names differ only after their 64th character, so both are cut to the same key and
  // the later value replaces the earlier one.
  metric = std::move(metric)
               .with_label(std::string(64, 'x') + "first", "1")
               .with_label(std::string(64, 'x') + "second", "2");
  EXPECT_EQ(metric.labels.at("mount"), "/home");
  EXPECT_EQ(metric.labels.at(std::string(64, 'x')), "2");
  // The three entries are the cut name of n's from above, `mount` and the name of x's.
  EXPECT_EQ(metric.labels.size(), 3U);
}

// JSON has no notation for NaN or infinity, so the writer puts null in their place. The reader
// wants a number there and refuses the whole batch.
TEST(TelemetryJsonTest, NonFiniteValuesAreWrittenNullAndRefusedOnReading) {
  for (const double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
    TelemetryBatch batch = empty_batch();
    batch.metrics.push_back(MetricInput::make("c", "k", "u", value));
    const std::string bytes = write_json(batch);
    EXPECT_NE(bytes.find(R"("value":null)"), std::string::npos) << bytes;
    auto back = read_telemetry_batch(bytes);
    EXPECT_THAT(back, FailsWith("invalid type: null, expected f64"));
  }
}

// Empty lists must be written as [] and not left out, because the reader treats a missing
// `metrics` or `snapshots` as an error.
TEST(TelemetryJsonTest, EmptyBatchWritesEmptyArrays) {
  EXPECT_EQ(write_json(empty_batch()),
            std::string(R"({"idempotency_key":")") + kKey +
                R"(","sequence_number":42,"collected_at":"2026-03-01T12:00:00Z",)"
                R"("metrics":[],"snapshots":[]})");
}

TEST(TelemetryJsonTest, RealisticBatchRoundTripsValueForValue) {
  TelemetryBatch batch = empty_batch();
  // This value has no exact double, so it would come back changed if the reader took integers
  // through floating point.
  batch.sequence_number = std::numeric_limits<std::uint64_t>::max();
  batch.collected_at = at(1'772'366'400, 123'456'789);
  // Widening 12.3F gives about 12.30000019, not 12.3, so the writer needs enough digits to bring
  // back that exact double.
  batch.metrics.push_back(MetricInput::make("system.cpu", "cpu.utilization_percent", "percent",
                                            static_cast<double>(12.3F)));
  batch.metrics.push_back(
      MetricInput::make("system.memory", "memory.used_bytes", "bytes", 16'777'216'000.0));
  batch.metrics.push_back(
      MetricInput::make("system.filesystem", "filesystem.used_percent", "percent", 0.1)
          .with_label("mount_point", "/m\xC3\xBCnchen \"data\"")
          .with_label("device", "/dev/nvme0n1p2"));
  // Negative zero tests the sign of the number; the tab and the control character in the label
  // must be escaped to be valid JSON.
  batch.metrics.push_back(
      MetricInput::make("hardware.temperature", "temperature.celsius", "celsius", -0.0)
          .with_label("sensor", "coretemp\tpackage\x01"));
  batch.metrics.back().observed_at = at(1'772'366'399, 500'000'000);
  // The smallest positive double; with too few digits or a careless parse it would become zero.
  batch.metrics.push_back(MetricInput::make("x", "tiny", "", 5e-324));
  batch.metrics.push_back(MetricInput::make("x", "huge", "", 1e300));
  batch.metrics.back().observed_at = at(-1, 1);

  SnapshotInput processes{"system.processes", base::FreeForm::array(), std::nullopt};
  processes.data.push_back(base::FreeForm::object(
      {{"pid", 1}, {"name", "systemd"}, {"cpu", 0.25}, {"rss", 12'345'678}}));
  processes.data.push_back(base::FreeForm::object(
      {{"pid", 4242}, {"name", "w\xC3\xB6rker/\xE2\x82\xAC"}, {"cpu", 100.0}, {"args", nullptr}}));
  batch.snapshots.push_back(processes);
  base::FreeForm containers = base::FreeForm::object();
  containers.set("zeta", base::FreeForm::object({{"state", "running"}, {"restarts", -3}}));
  // Added after `zeta` but expected first in the text, as is `empty` before `ids`: object keys are
  // written in sorted order. The two integers in `ids` are the extremes of the unsigned and signed
  // 64-bit ranges, and no single 64-bit type holds both.
  containers.set("alpha",
                 base::FreeForm::object(
                     {{"ids", base::FreeForm::array({std::numeric_limits<std::uint64_t>::max(),
                                                     std::numeric_limits<std::int64_t>::min()})},
                      {"ok", true},
                      {"empty", base::FreeForm::object()}}));
  batch.snapshots.push_back({"software.containers", containers, at(1'772'366'400, 1'000)});
  // Null is a legal snapshot value and must survive the round trip as a present `data` member.
  batch.snapshots.push_back({"software.updates", nullptr, std::nullopt});

  const std::string bytes = write_json(batch);
  EXPECT_TRUE(base::is_valid_utf8(bytes));
  EXPECT_NE(bytes.find(R"("value":16777216000.0,)"), std::string::npos);
  EXPECT_NE(bytes.find(R"("value":-0.0,)"), std::string::npos);
  EXPECT_NE(bytes.find(R"({"alpha":{"empty":{},"ids":)"), std::string::npos);
  EXPECT_NE(bytes.find(R"("observed_at":"1969-12-31T23:59:59.000000001Z")"), std::string::npos);

  auto back = read_telemetry_batch(bytes);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(*back, batch);
  // Equality treats -0.0 and 0.0 as the same, so the batch comparison above cannot notice a lost
  // sign.
  EXPECT_TRUE(std::signbit(back->metrics[3].value));
  // Encoding the decoded batch again must give the same bytes, so the text does not depend on
  // whether a batch was built or read.
  EXPECT_EQ(write_json(*back), bytes);
}

TEST(TelemetryJsonTest, ReaderAppliesDefaultsAndRequiredMembers) {
  const std::string head = std::string(R"({"idempotency_key":")") + kKey +
                           R"(","sequence_number":7,"collected_at":"2026-03-01T12:00:00Z",)";
  // Leaves out `labels`, sets `observed_at` to null, adds an unknown member and writes the value
  // as the integer 3. The reader must accept all four and give empty labels, no time and 3.0.
  auto batch = read_telemetry_batch(
      head + R"("metrics":[{"category":"c","metric_key":"k","value":3,"unit":"u",)"
             R"("observed_at":null,"future":1}],)"
             R"("snapshots":[{"category":"s","data":null,"observed_at":null}]})");
  ASSERT_THAT(batch, IsOk());
  ASSERT_EQ(batch->metrics.size(), 1U);
  EXPECT_TRUE(batch->metrics[0].labels.empty());
  EXPECT_FALSE(batch->metrics[0].observed_at);
  EXPECT_EQ(batch->metrics[0].value, 3.0);
  ASSERT_EQ(batch->snapshots.size(), 1U);
  EXPECT_TRUE(batch->snapshots[0].data.is_null());

  // `head` ends in a comma, so a case only adds the remaining members. It already holds a sequence
  // number, so the case with -1 spells out its own start; otherwise the duplicate would confuse
  // the result. Labels may be absent but not null, and a snapshot's `data` may be null but not
  // absent.
  const struct {
    std::string body;
    const char* message;
  } cases[] = {
      {head + R"("metrics":[]})", "missing field `snapshots`"},
      {head + R"("snapshots":[]})", "missing field `metrics`"},
      {head + R"("metrics":[{"category":"c","metric_key":"k","value":1,"unit":"u",)"
              R"("labels":{"a":1}}],"snapshots":[]})",
       "invalid type: integer `1`, expected a string"},
      {head + R"("metrics":[{"category":"c","metric_key":"k","value":1,"unit":"u",)"
              R"("labels":null}],"snapshots":[]})",
       "invalid type: null, expected a map"},
      {head + R"("metrics":[],"snapshots":[{"category":"s"}]})", "missing field `data`"},
      {head + R"("metrics":[],"snapshots":[],"sequence_number":8})",
       "duplicate field `sequence_number`"},
      {std::string(R"({"idempotency_key":")") + kKey +
           R"(","sequence_number":-1,"collected_at":"2026-03-01T12:00:00Z","metrics":[],)"
           R"("snapshots":[]})",
       "invalid value: integer `-1`, expected u64"},
      {head + R"("metrics":[],"snapshots":[])", "EOF while parsing an object"},
  };
  for (const auto& c : cases) {
    auto r = read_telemetry_batch(c.body);
    EXPECT_THAT(r, FailsWith(c.message)) << c.body;
  }
}

}  // namespace
}  // namespace larkspire::model
