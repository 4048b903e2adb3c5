// Everything a serving backend holds: the database with its stores and the command key,
// behind one lock (each request runs its statements under it), and the console.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "dev_backend/action_queue.h"
#include "dev_backend/console.h"
#include "dev_backend/database.h"
#include "dev_backend/device_registry.h"
#include "dev_backend/signing_key.h"
#include "dev_backend/telemetry_store.h"
#include "dev_backend/update_channel.h"

namespace larkspire::devtools::dev_backend {

struct Backend {
  explicit Backend(Database database, SigningKey key)
      : db(std::move(database)), command_key(std::move(key)) {}

  Database db;
  SigningKey command_key;
  DeviceRegistry devices{db};
  TelemetryStore telemetry{db};
  ActionQueue actions{db};
  UpdateChannel updates{db};
  std::mutex mutex;
  Console console;
};

// Opens the database (creating tables and the command key on first use).
base::Result<std::unique_ptr<Backend>> open_backend(const std::string& path);

}  // namespace larkspire::devtools::dev_backend
