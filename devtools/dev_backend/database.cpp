/*
 * Wraps an SQLite connection so that handles are released by destructors and failures come back as
 * Result values. Work runs from Database::open to prepare, then binding, step and the column
 * readers, which are valid only while step has just returned true. A Transaction keeps a pointer
 * to its Database, so the Database must stay in place while one is open, and transactions do not
 * nest.
 */
#include "dev_backend/database.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>

namespace larkspire::devtools::dev_backend {
namespace {

// The handle is null only when SQLite could not allocate one, and then there is no connection to
// ask for a message.
base::Error sqlite_error(sqlite3* db, std::string_view what) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
  return base::Error(message).context(std::string(what));
}

// Created empty with owner-only access before SQLite opens it; SQLite gives its -wal and
// -shm files the same mode.
base::Result<void> create_private(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // An existing file keeps whatever permissions it has.
  if (fs::exists(path, ec)) return {};
  { std::ofstream create(path, std::ios::app); }
  // The stream's own failure is not tested: if it could not create the file, setting permissions
  // on the missing path fails and reports it.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                  ec);
  if (ec) return base::fail(base::Error(ec.message()).context("cannot create " + path));
  return {};
}

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), statement_(other.statement_), bind_error_(other.bind_error_) {
  // Finalizing a null statement does nothing, so the moved-from object's destructor is harmless.
  other.statement_ = nullptr;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

void Statement::note_bind(int code) {
  // Binds are chained and cannot return an error, so the first failing code is kept and later ones
  // do not overwrite it.
  if (code != SQLITE_OK && bind_error_ == 0) bind_error_ = code;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as to_string() may be gone
  // before step() runs.
  note_bind(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(statement_, index, value));
  return *this;
}
Statement& Statement::bind(int index, double value) {
  note_bind(sqlite3_bind_double(statement_, index, value));
  return *this;
}
Statement& Statement::bind(int index, std::span<const std::uint8_t> blob) {
  note_bind(sqlite3_bind_blob64(statement_, index, blob.data(), blob.size(), SQLITE_TRANSIENT));
  return *this;
}
Statement& Statement::bind_null(int index) {
  note_bind(sqlite3_bind_null(statement_, index));
  return *this;
}
Statement& Statement::bind_optional(int index, const std::optional<std::string>& text) {
  if (!text) return bind_null(index);
  const std::string_view view = *text;
  return bind(index, view);
}

base::Result<bool> Statement::step() {
  if (bind_error_ != 0) {
    // The text comes from the kept code, because the connection's own message may have changed
    // since the bind.
    return base::fail(base::Error(sqlite3_errstr(bind_error_)).context("cannot bind a value"));
  }
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return base::fail(sqlite_error(db_, "database statement failed"));
}

base::Result<void> Statement::run() {
  while (LK_TRY(step())) {
  }
  return {};
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}
std::string Statement::text(int column) const {
  // The text must be fetched before its size: fetching may convert the value, and the size then
  // matches the converted bytes.
  const auto* data = sqlite3_column_text(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  if (data == nullptr) return {};
  return {reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)};
}
std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}
std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}
double Statement::real(int column) const { return sqlite3_column_double(statement_, column); }
std::vector<std::uint8_t> Statement::blob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  // SQLite gives a null pointer for a zero-length blob as well as for NULL; both become an empty
  // vector.
  if (data == nullptr) return {};
  return {data, data + size};
}

base::Result<Database> Database::open(const std::string& path) {
  LK_TRY(create_private(path));
  sqlite3* handle = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                       SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
  // Wrapped before the code is checked, because a failed open can still return a handle that has
  // to be closed.
  Database db(handle);
  if (code != SQLITE_OK) return base::fail(sqlite_error(handle, "cannot open " + path));
  sqlite3_busy_timeout(handle, 5000);
  sqlite3_extended_result_codes(handle, 1);
  // journal_mode answers with a row, so it runs as a statement.
  Statement wal = LK_TRY(db.prepare("PRAGMA journal_mode=WAL"));
  LK_TRY(wal.run());
  // SQLite keeps this setting per connection, so it has to be made at each open.
  LK_TRY(db.execute("PRAGMA foreign_keys=ON"));
  LK_TRY(db.execute("PRAGMA synchronous=NORMAL"));
  return db;
}

Database::Database(Database&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

// With close_v2 the connection lingers until its last statement is finalized, so a Statement may
// be destroyed after its Database.
Database::~Database() { sqlite3_close_v2(db_); }

base::Result<void> Database::execute(const char* fixed_sql) {
  if (sqlite3_exec(db_, fixed_sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return base::fail(sqlite_error(db_, "database statement failed"));
  }
  return {};
}

base::Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(statement);
    return base::fail(sqlite_error(db_, "cannot prepare a database statement"));
  }
  return Statement(db_, statement);
}

// Counts the rows of the latest insert, update or delete on this connection, so read it before
// running another.
std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

base::Result<Transaction> Transaction::begin(Database& db) {
  // Takes the write lock at once, so what is read inside the transaction cannot be changed by
  // another connection before the write.
  LK_TRY(db.execute("BEGIN IMMEDIATE"));
  return Transaction(db);
}

Transaction::~Transaction() {
  if (db_ != nullptr) (void)db_->execute("ROLLBACK");
}

base::Result<void> Transaction::commit() {
  LK_TRY(db_->execute("COMMIT"));
  // Cleared only after COMMIT succeeds; after a failure the destructor still rolls back.
  db_ = nullptr;
  return {};
}

}  // namespace larkspire::devtools::dev_backend
