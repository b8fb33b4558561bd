// The ledger's transaction, for the engine's own files (and the tests' access): the rest of the
// program sees the ledger's operations only, never a connection.
#pragma once

#include <type_traits>

#include "engine/ledger.h"
#include "engine/sqlite.h"

namespace pictora {

template <typename Body>
auto Ledger::db(bool write, Body&& body) const {
  SqliteDb conn(path_, busy_timeout_ms_);
  conn.exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
  try {
    if constexpr (std::is_void_v<decltype(body(conn))>) {
      body(conn);
      conn.exec("COMMIT");
    } else {
      auto result = body(conn);
      conn.exec("COMMIT");
      return result;
    }
  } catch (...) {
    sqlite3_exec(conn.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace pictora
