// Every JSON reader on arbitrary bytes. Besides "no crash, no leak", checks the round trips
// the agent relies on: a batch read from bytes is written and read back to an equal batch
// with identical bytes, free-form values survive writing, and all output is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json_parser.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/utf8.h"
#include "model/api_response.h"
#include "model/configuration.h"
#include "model/ingestion.h"
#include "model/registration.h"
#include "model/remote_action.h"
#include "model/telemetry_json.h"
#include "update/update_manifest.h"
#include "update/update_verifier.h"

namespace {

using namespace larkspire;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void check_batch(std::string_view bytes) {
  auto batch = model::read_telemetry_batch(bytes);
  if (!batch) {
    return;
  }
  const std::string written = model::write_json(*batch);
  require(base::is_valid_utf8(written));
  auto again = model::read_telemetry_batch(written);
  require(again.has_value());
  require(*again == *batch);
  require(model::write_json(*again) == written);
}

void check_document(std::string_view bytes) {
  auto document = base::parse_json(bytes);
  if (!document) {
    return;
  }
  // Free-form values: written, parsed and converted again, they are unchanged.
  const base::FreeForm value = base::to_free_form(*document);
  std::string written;
  base::JsonWriter(written).value(value);
  require(base::is_valid_utf8(written));
  auto reparsed = base::parse_json(written);
  require(reparsed.has_value());
  require(base::to_free_form(*reparsed) == value);

  // The action result as stored in the identity file, from any object.
  model::AgentActionResult result;
  if (read_into(*document, result)) {
    std::string indented;
    base::JsonWriter w(indented, base::JsonWriter::Layout::kIndented);
    model::write_json(w, result);
    require(base::is_valid_utf8(indented));
    auto back_document = base::parse_json(indented);
    require(back_document.has_value());
    model::AgentActionResult back;
    require(read_into(*back_document, back).has_value());
    require(back == result);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_document(bytes);
  check_batch(bytes);
  (void)model::read_remote_action_command(bytes);
  (void)model::read_enveloped<model::RegistrationResult>(bytes);
  if (auto config = model::read_enveloped<model::AgentConfiguration>(bytes)) {
    (void)config->enabled_modules();
  }
  (void)model::read_enveloped<model::IngestionAccepted>(bytes);
  (void)model::read_enveloped<model::AgentRemoteActionBatch>(bytes);
  (void)model::read_enveloped<model::AgentActionAccepted>(bytes);
  if (auto manifest = base::read_json<update::UpdateManifest>(bytes)) {
    // The RFC 8032 test 1 key, which signed the seed manifest.
    static const update::UpdateVerifier verifier =
        update::UpdateVerifier::create("11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo").value();
    (void)verifier.is_newer(*manifest, "1.0.1");
  }
  return 0;
}
