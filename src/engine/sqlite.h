// One owner per SQLite handle. Every statement binds its values; no text is spliced into SQL.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/errors.h"

namespace pictora {

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, double value);
  Statement& bind(int index, long long value);
  Statement& bind_null(int index);

  // Advances to the next row; false when done. Throws LedgerError on failure.
  bool step();
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  double real(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteDb {
 public:
  // Opens (creating when missing) with a busy time-out.
  SqliteDb(const std::filesystem::path& path, int busy_timeout_ms);
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  ~SqliteDb() { sqlite3_close_v2(db_); }

  void exec(std::string_view sql);
  int changes() const { return sqlite3_changes(db_); }
  sqlite3* get() const noexcept { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

[[noreturn]] void throw_sqlite(sqlite3* db, std::string_view action);

}  // namespace pictora
