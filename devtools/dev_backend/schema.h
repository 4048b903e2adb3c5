// The backend's tables; created on first open, unchanged by later opens.
#pragma once

#include "base/result.h"
#include "dev_backend/database.h"

namespace larkspire::devtools::dev_backend {

// Times are stored as nanoseconds since the Unix epoch (UTC), so they sort and compare as
// numbers; the wire texts are formatted from them.
base::Result<void> create_schema(Database& db);

// Opens the file and makes sure the tables exist.
base::Result<Database> open_store(const std::string& path);

}  // namespace larkspire::devtools::dev_backend
