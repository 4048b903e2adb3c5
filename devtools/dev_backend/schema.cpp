/*
 * Opens the backend's SQLite file and lays out its tables. open_store is the way in: it opens the
 * database, runs create_schema on it and hands it over. The devices table is the centre, with
 * module switches, batches, heartbeats and actions each pointing at a device's row.
 */
#include "dev_backend/schema.h"

namespace larkspire::devtools::dev_backend {

// IF NOT EXISTS compares names and not columns, so editing a table here leaves files that already
// have it with the old layout. Some rules live in the constraints: a device cannot store two
// batches under one idempotency key, though two devices may use the same one; a nonce is unique
// across all devices; and CHECK (id = 1) on the primary key keeps update_manifest to a single row.
// SQLite checks the REFERENCES clauses only on connections with foreign_keys switched on, a
// setting this script leaves alone.
base::Result<void> create_schema(Database& db) {
  // Agent tokens are kept only as SHA-256 digests: whoever reads the file cannot call the
  // API as a device. Seeds of the two signing keys are the file's real secrets (mode 0600).
  return db.execute(R"sql(
    CREATE TABLE IF NOT EXISTS signing_keys (
      name TEXT PRIMARY KEY,
      seed BLOB NOT NULL);
    CREATE TABLE IF NOT EXISTS registration_codes (
      code TEXT PRIMARY KEY,
      created_at INTEGER NOT NULL,
      used_at INTEGER,
      installation_id TEXT,
      device_id TEXT);
    CREATE TABLE IF NOT EXISTS devices (
      device_id TEXT PRIMARY KEY,
      token_digest TEXT NOT NULL UNIQUE,
      installation_id TEXT NOT NULL,
      public_key TEXT NOT NULL,
      hostname TEXT NOT NULL,
      platform TEXT NOT NULL,
      operating_system TEXT NOT NULL,
      operating_system_version TEXT NOT NULL,
      architecture TEXT NOT NULL,
      agent_version TEXT NOT NULL,
      registered_at INTEGER NOT NULL,
      last_contact_at INTEGER NOT NULL,
      last_sequence INTEGER);
    CREATE TABLE IF NOT EXISTS device_modules (
      device_id TEXT NOT NULL REFERENCES devices(device_id),
      module_key TEXT NOT NULL,
      is_enabled INTEGER NOT NULL,
      PRIMARY KEY (device_id, module_key));
    CREATE TABLE IF NOT EXISTS batches (
      batch_id TEXT PRIMARY KEY,
      device_id TEXT NOT NULL REFERENCES devices(device_id),
      idempotency_key TEXT NOT NULL,
      sequence_number INTEGER NOT NULL,
      collected_at INTEGER NOT NULL,
      received_at INTEGER NOT NULL,
      metric_count INTEGER NOT NULL,
      snapshot_count INTEGER NOT NULL,
      cpu_percent REAL,
      body TEXT NOT NULL,
      UNIQUE (device_id, idempotency_key));
    CREATE INDEX IF NOT EXISTS batches_by_collection ON batches (device_id, collected_at);
    CREATE TABLE IF NOT EXISTS heartbeats (
      device_id TEXT NOT NULL REFERENCES devices(device_id),
      received_at INTEGER NOT NULL,
      agent_version TEXT NOT NULL,
      operating_system_version TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS actions (
      action_id TEXT PRIMARY KEY,
      device_id TEXT NOT NULL REFERENCES devices(device_id),
      nonce TEXT NOT NULL UNIQUE,
      action_type TEXT NOT NULL,
      parameters TEXT NOT NULL,
      issued_at INTEGER NOT NULL,
      expires_at INTEGER NOT NULL,
      payload TEXT NOT NULL,
      signature TEXT NOT NULL,
      started_at INTEGER,
      completed_at INTEGER,
      status TEXT,
      result TEXT,
      error_code TEXT,
      error_message TEXT);
    CREATE TABLE IF NOT EXISTS update_manifest (
      id INTEGER PRIMARY KEY CHECK (id = 1),
      version TEXT NOT NULL,
      url TEXT NOT NULL,
      sha256 TEXT NOT NULL,
      signature TEXT NOT NULL,
      published_at INTEGER NOT NULL);
  )sql");
}

base::Result<Database> open_store(const std::string& path) {
  Database db = LK_TRY(Database::open(path));
  // Runs on each open, not just for a new file. If it fails, the caller gets the error in place of
  // a database that may lack tables.
  LK_TRY(create_schema(db));
  return db;
}

}  // namespace larkspire::devtools::dev_backend
