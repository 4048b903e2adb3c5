/*
 * Opens the store and loads or creates the command key through it, before both move into one
 * heap-allocated Backend.
 */
#include "dev_backend/backend.h"

#include "dev_backend/schema.h"

namespace larkspire::devtools::dev_backend {

base::Result<std::unique_ptr<Backend>> open_backend(const std::string& path) {
  Database db = LK_TRY(open_store(path));
  SigningKey key = LK_TRY(SigningKey::load_or_create(db, kCommandKeyName));
  return std::make_unique<Backend>(std::move(db), std::move(key));
}

}  // namespace larkspire::devtools::dev_backend
