// The envelope {"data": ...} around every backend reply except the update manifest.
#pragma once

#include <string_view>

#include "base/json_parser.h"
#include "base/json_read.h"
#include "base/result.h"

namespace larkspire::model {

// Reads a reply body as an envelope holding T. T is any record with a read_into overload:
// RegistrationResult, AgentConfiguration, IngestionAccepted, AgentRemoteActionBatch,
// AgentActionAccepted. Members besides "data" are ignored; "data" is required.
template <class T>
base::Result<T> read_enveloped(std::string_view body) {
  const base::JsonValue document = LK_TRY(base::parse_json(body));
  T data{};
  LK_TRY(base::ObjectReader("struct ApiResponse").required("data", data).read(document));
  return data;
}

}  // namespace larkspire::model
