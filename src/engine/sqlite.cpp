/*
 * Opens a SQLite connection, runs SQL on it and turns failed calls into exceptions. A SqliteDb
 * must outlive the Statements prepared on its handle. Each Statement is bound first, then stepped,
 * and its columns are read while step() returns true.
 */
#include "engine/sqlite.h"

#include "core/utils/files.h"

namespace pictora {

void throw_sqlite(sqlite3* db, std::string_view action) {
  const std::string message =
      "ledger: cannot " + std::string(action) + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
  // The low byte is the primary code: 778 (SQLITE_IOERR_WRITE) gives 10, so only 13, a full disk
  // or database, becomes LedgerFull.
  if (db && (sqlite3_extended_errcode(db) & 0xff) == SQLITE_FULL) throw LedgerFull(message);
  throw LedgerError(message);
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
    throw_sqlite(db, "prepare a statement");
}

Statement& Statement::bind(int index, std::string_view text) {
  // Indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the text, so a temporary may be bound.
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    throw_sqlite(db_, "bind a value");
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) throw_sqlite(db_, "bind a value");
  return *this;
}

Statement& Statement::bind(int index, long long value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) throw_sqlite(db_, "bind a value");
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) throw_sqlite(db_, "bind a value");
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw_sqlite(db_, "run a statement");
}

std::string Statement::text(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // sqlite3_column_text comes first because it may convert the value, which changes the byte
  // count. NULL reads as an empty string.
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

SqliteDb::SqliteDb(const std::filesystem::path& path, int busy_timeout_ms) {
  const int rc = sqlite3_open_v2(path_text(path).c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle. Its message is copied before closing, and closing
    // happens here because a throwing constructor gets no destructor call.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw LedgerError("ledger: cannot open " + path.string() + ": " + message);
  }
  sqlite3_busy_timeout(db_, busy_timeout_ms);
  sqlite3_extended_result_codes(db_, 1);
}

void SqliteDb::exec(std::string_view sql) {
  // The copy supplies the terminating zero that sqlite3_exec needs.
  if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throw_sqlite(db_, "run \"" + std::string(sql) + "\"");
}

}  // namespace pictora
