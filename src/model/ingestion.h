// The backend's answer to an uploaded telemetry batch.
#pragma once

#include "base/json_value.h"
#include "base/result.h"
#include "base/uuid.h"

namespace larkspire::model {

struct IngestionAccepted {
  base::Uuid batch_id;
  bool duplicate = false;

  friend bool operator==(const IngestionAccepted&, const IngestionAccepted&) = default;
};

base::Result<void> read_into(const base::JsonValue& value, IngestionAccepted& out);

}  // namespace larkspire::model
