/*
 * Reads the backend's answer to a batch upload from JSON; neither member may be missing.
 */
#include "model/ingestion.h"

#include "base/json_read.h"

namespace larkspire::model {

base::Result<void> read_into(const base::JsonValue& value, IngestionAccepted& out) {
  return base::ObjectReader("struct IngestionAccepted")
      .required("batch_id", out.batch_id)
      .required("duplicate", out.duplicate)
      .read(value);
}

}  // namespace larkspire::model
