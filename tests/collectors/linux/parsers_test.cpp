// The tool-output parsers of the Linux collector, one table or case per odd input.
#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "collectors/linux/containers.h"
#include "collectors/linux/gpu.h"
#include "collectors/linux/services.h"
#include "collectors/linux/smart.h"
#include "collectors/linux/updates.h"
#include "collectors/linux/virtual_machines.h"
#include "model/telemetry_json.h"

namespace larkspire::collectors::linux {
namespace {

using model::CollectorOutput;
using model::MetricInput;

// Feeds literal tool output to the parsers, with no process run, and compares metrics as values
// and snapshots as compact JSON. The append functions add to a CollectorOutput, others return a
// snapshot or a count, and the SMART readers return an optional whose empty state means the text
// was not usable as a document. One bad line or entry is expected to cost only itself, not the
// rest of the output. The last test places parsed documents in a telemetry batch and reads it
// back, to tie the parsers' nesting limit to that of the stored form.
MetricInput gpu_metric(const char* key, const char* unit, double value, const char* index) {
  return MetricInput::make("gpu", key, unit, value).with_label("gpu", index);
}

TEST(GpuReportTest, SixFieldLinesMetricsAndDevices) {
  CollectorOutput out;
  append_gpu_report(
      "0, NVIDIA GeForce RTX 3080, 15, 1024, 10240, 45\n"
      "1, Tesla T4, [N/A], 300, 15360, [Not Supported]\r\n"
      "2, Vendor, Model X, 1, 2, 3, 4\n"  // a comma in the name: seven fields
      "\n"
      "3, Short, 1, 2\n"
      "4,Bare,nan,inf,1e400,70\n",
      out);
  const std::vector<MetricInput> want = {
      gpu_metric("gpu.utilization_percent", "percent", 15, "0"),
      gpu_metric("gpu.memory_used_megabytes", "megabytes", 1024, "0"),
      gpu_metric("gpu.memory_total_megabytes", "megabytes", 10240, "0"),
      gpu_metric("gpu.temperature_celsius", "celsius", 45, "0"),
      gpu_metric("gpu.memory_used_megabytes", "megabytes", 300, "1"),
      gpu_metric("gpu.memory_total_megabytes", "megabytes", 15360, "1"),
      // Non-finite readings are left out like placeholders.
      gpu_metric("gpu.temperature_celsius", "celsius", 70, "4"),
  };
  EXPECT_EQ(out.metrics, want);
  ASSERT_EQ(out.snapshots.size(), 1U);
  EXPECT_EQ(out.snapshots[0].category, "gpu");
  // Device 4 is listed although most of its readings were unusable: the field count decides about
  // the device, the readings only about its metrics. The index stays a string, as in the metric
  // label.
  EXPECT_EQ(base::compact_json(out.snapshots[0].data),
            R"({"devices":[{"index":"0","name":"NVIDIA GeForce RTX 3080"},)"
            R"({"index":"1","name":"Tesla T4"},{"index":"4","name":"Bare"}]})");
}

TEST(GpuReportTest, NoQualifyingLineStillGivesTheSnapshot) {
  // An empty output and a message that is not a report must give the same result: a snapshot with
  // an empty list, not a missing one.
  for (const char* output : {"", "No devices were found\n"}) {
    CollectorOutput out;
    append_gpu_report(output, out);
    EXPECT_TRUE(out.metrics.empty());
    ASSERT_EQ(out.snapshots.size(), 1U);
    EXPECT_EQ(base::compact_json(out.snapshots[0].data), R"({"devices":[]})") << output;
  }
}

TEST(ServiceSnapshotTest, FourFieldsOrMoreMakeAnItem) {
  // Fields are split on runs of blanks, and leading blanks are ignored. The line for
  // broken.service has only three fields and is dropped; whatever follows the fourth field, such
  // as the description of ssh.service, is not kept.
  const auto snapshot = service_snapshot(
      "ssh.service loaded active running OpenBSD Secure Shell server\n"
      "broken.service loaded failed\n"
      "  gone.service   not-found inactive dead gone.service\n"
      "cron.service loaded active running\n");
  EXPECT_EQ(snapshot.category, "service");
  EXPECT_EQ(
      base::compact_json(snapshot.data),
      R"({"items":[)"
      R"({"active_state":"active","load_state":"loaded","name":"ssh.service","sub_state":"running"},)"
      R"({"active_state":"inactive","load_state":"not-found","name":"gone.service","sub_state":"dead"},)"
      R"({"active_state":"active","load_state":"loaded","name":"cron.service","sub_state":"running"}]})");
  EXPECT_EQ(base::compact_json(service_snapshot("").data), R"({"items":[]})");
}

TEST(ContainerSnapshotTest, EveryJsonLineKeptAsParsed) {
  // Each line is parsed by itself, so the daemon message, the blank line and the unterminated
  // object are skipped without losing their neighbours. The 42 is kept despite its carriage
  // return.
  const auto snapshot = container_snapshot(
      "{\"Names\":\"web\",\"ID\":\"abc\",\"ID\":\"def\",\"Labels\":{\"z\":1,\"a\":[true,null]}}\n"
      "Cannot connect to the Docker daemon\n"
      "\n"
      "42\r\n"
      "\"just a string\"\n"
      "{\"unterminated\":\n");
  EXPECT_EQ(snapshot.category, "container");
  // Members in name order, a repeated name keeping its last value, any JSON value kept.
  EXPECT_EQ(base::compact_json(snapshot.data),
            R"({"items":[{"ID":"def","Labels":{"a":[true,null],"z":1},"Names":"web"},42,)"
            R"("just a string"],"runtime":"docker"})");
  EXPECT_EQ(base::compact_json(container_snapshot("").data), R"({"items":[],"runtime":"docker"})");
}

TEST(VirtualMachineSnapshotTest, BlankLinesSkipped) {
  // Blanks are trimmed at both ends only: "  db 02 " becomes "db 02", with its inner space kept. A
  // line of just blanks and a tab counts as blank.
  const auto snapshot = virtual_machine_snapshot("web01\n  db 02 \n\n \t\n");
  EXPECT_EQ(snapshot.category, "virtual_machine");
  EXPECT_EQ(base::compact_json(snapshot.data),
            R"({"items":[{"hypervisor":"libvirt","name":"web01"},)"
            R"({"hypervisor":"libvirt","name":"db 02"}]})");
}

TEST(UpdateCountTest, AptAndDnfLines) {
  // Only a line that starts with "Inst" and a space counts, which gives zip, unzip and zstd. Conf
  // lines name the same packages again and would double the count; the last four lines each miss
  // the prefix by a little.
  EXPECT_EQ(count_apt_updates("NOTE: This is only a simulation!\n"
                              "Inst zip [3.0-12] (3.0-13 Debian:12 [amd64])\n"
                              "Inst unzip [6.0-27] (6.0-28 Debian:12 [amd64])\r\n"
                              "Inst zstd [1.5.4] (1.5.5 Debian:12 [amd64])\n"
                              "Conf zip (3.0-13 Debian:12 [amd64])\n"
                              "Conf unzip (6.0-28 Debian:12 [amd64])\n"
                              "Conf zstd (1.5.5 Debian:12 [amd64])\n"
                              "Inst\n"
                              "Inst\tzip\n"
                              " Inst zip\n"
                              "Install zip\n"),
            3U);
  EXPECT_EQ(count_apt_updates(""), 0U);
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "pkg" + std::to_string(i) + ".x86_64  1.0-1  updates\n";
  // The twelve package lines have three fields each; the blank line and the two headings after it
  // add nothing.
  EXPECT_EQ(count_dnf_updates(twelve + "\nSecurity: kernel-core\nObsoleting Packages\n"), 12U);
  EXPECT_EQ(count_dnf_updates(""), 0U);
}

TEST(UpdateCountTest, MetricThenSnapshotAlsoForZero) {
  CollectorOutput out;
  // Zero is reported like any other count, as 0.0 in the metric and as the integer 0 in the
  // snapshot.
  append_update_count(0, out);
  EXPECT_EQ(out.metrics, std::vector<MetricInput>{MetricInput::make(
                             "os_update", "os_update.pending_count", "count", 0.0)});
  ASSERT_EQ(out.snapshots.size(), 1U);
  EXPECT_EQ(out.snapshots[0].category, "os_update");
  EXPECT_EQ(base::compact_json(out.snapshots[0].data), R"({"pending_count":0})");
}

TEST(SmartScanTest, DeviceNames) {
  using Names = std::vector<std::string>;
  // `want` separates two outcomes: no value when the output is not valid JSON, and an empty list
  // when it is valid but names no device, even if its top level is an array or "devices" is an
  // object.
  struct Case {
    const char* output;
    std::optional<Names> want;
  };
  // Unusable entries are skipped one at a time, so in the second row /dev/sdb survives a numeric
  // name, a missing name, a bare string and a null. Names keep the order of the scan, and a
  // repeated "devices" member counts with its last value.
  const Case cases[] = {
      {R"({"devices":[{"name":"/dev/sda","type":"sat"},{"name":"/dev/nvme0","type":"nvme"}]})",
       Names{"/dev/sda", "/dev/nvme0"}},
      {R"({"devices":[{"name":5},{"type":"sat"},"/dev/sdz",null,{"name":"/dev/sdb"}]})",
       Names{"/dev/sdb"}},
      // A name smartctl would read as an option, or one that cannot be an argument.
      {R"({"devices":[{"name":"--smart=off"},{"name":"/dev/sd\u0000a"},{"name":"/dev/sdc"}]})",
       Names{"/dev/sdc"}},
      {R"({"devices":[{"name":"/dev/sda"}],"devices":[{"name":"/dev/sdb"}]})", Names{"/dev/sdb"}},
      {R"({"devices":{}})", Names{}},
      {R"({"json_format_version":[1,0]})", Names{}},
      {R"([{"name":"/dev/sda"}])", Names{}},
      {"", std::nullopt},
      {"{\"devices\":[", std::nullopt},
      {"scan failed", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(smart_device_names(c.output), c.want) << c.output;
  }
}

// The scan never goes into a batch, so it is read with the parser's usual limit of 127
// levels, not the one the device documents keep for their place in a batch.
TEST(SmartScanTest, DeviceNamesFromAScanNestedUpToTheUsualLimit) {
  const auto scan = [](std::size_t depth) {  // an object around depth - 1 arrays
    return R"({"devices":[{"name":"/dev/sda"}],"extra":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  // 122 and 123 lie on either side of the limit for device documents, so both passing shows that
  // the scan is not held to it; 127 is the last depth that is accepted.
  for (const std::size_t depth : {std::size_t{122}, std::size_t{123}, std::size_t{127}}) {
    EXPECT_EQ(smart_device_names(scan(depth)), std::vector<std::string>{"/dev/sda"}) << depth;
  }
  EXPECT_EQ(smart_device_names(scan(128)), std::nullopt);
}

TEST(SmartDocumentTest, ContentKeptMembersInNameOrderLastRepeatWins) {
  // The inner "name" is repeated, so the expected text keeps /dev/sdb. Nested tables and the
  // fraction 31.5 must come through unchanged.
  const auto document = smart_device_document(
      R"({"smartctl":{"version":[7,3]},"device":{"name":"/dev/sda","name":"/dev/sdb"},)"
      R"("ata_smart_attributes":{"table":[{"id":5,"raw":{"value":0}}]},"temperature":{"current":31.5}})");
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(
      base::compact_json(*document),
      R"({"ata_smart_attributes":{"table":[{"id":5,"raw":{"value":0}}]},)"
      R"("device":{"name":"/dev/sdb"},"smartctl":{"version":[7,3]},"temperature":{"current":31.5}})");
  // Two documents in a row are refused as a whole; the first one is not taken by itself.
  EXPECT_FALSE(smart_device_document("{} {}").has_value());
  EXPECT_FALSE(smart_device_document("").has_value());
}

// A stored batch holds a tool's document five levels below its own top, and batches are read
// back with a nesting limit of 127: a document the parsers keep must leave room for that.
TEST(ToolDocumentDepthTest, KeptOnlyWhenTheStoredBatchCanBeReadBack) {
  // A depth of 3 gives "[[[]]]". The object variant below counts its own braces as one level, so
  // equal depths mean equal nesting in both.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const auto smart_nested = [](std::size_t depth) {  // an object around depth - 1 arrays
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // Takes the snapshot by value because it is moved into the batch. Success needs both a batch
  // that can be read and the same text when it is written again, so a value changed on the way
  // fails too.
  const auto round_trips = [](model::SnapshotInput snapshot) {
    model::TelemetryBatch batch;
    batch.idempotency_key = *base::Uuid::parse("0b6c1b9e-1111-4000-8000-000000000001");
    batch.sequence_number = 1;
    batch.snapshots.push_back(std::move(snapshot));
    const std::string written = model::write_json(batch);
    const auto read = model::read_telemetry_batch(written);
    return read.has_value() && model::write_json(*read) == written;
  };
  // With the five levels around it, a document of depth 122 reaches exactly 127, and one of depth
  // 123 would reach 128.
  for (const std::size_t depth : {std::size_t{122}, std::size_t{123}}) {
    const bool kept = depth <= 122;
    // The shallow second line shows that a document nested too deeply costs only its own line: two
    // items at 122, one at 123.
    const auto containers = container_snapshot(nested(depth) + "\n{\"Names\":\"web\"}\n");
    EXPECT_EQ(containers.data["items"].size(), kept ? 2U : 1U) << depth;
    EXPECT_TRUE(round_trips(containers)) << depth;

    const auto document = smart_device_document(smart_nested(depth));
    EXPECT_EQ(document.has_value(), kept) << depth;
    if (document) {
      // The object and its "devices" array repeat the shape of the smart snapshot, so the document
      // sits as deep here as in a real batch.
      EXPECT_TRUE(round_trips(
          {.category = "smart",
           .data = base::FreeForm::object({{"devices", base::FreeForm::array({*document})}}),
           .observed_at = {}}))
          << depth;
    }
  }
}

}  // namespace
}  // namespace larkspire::collectors::linux
