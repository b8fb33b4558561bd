// The ledger's own transaction, for tests and benchmarks that write rows as an older program
// or another process left them, or look inside one while it runs.
#pragma once

#include <utility>

#include "engine/detail/ledger_db.h"
#include "engine/ledger.h"
#include "engine/sqlite.h"

namespace pictora::test {

struct LedgerAccess {
  template <typename Body>
  static auto db(const Ledger& ledger, bool write, Body&& body) {
    return ledger.db(write, std::forward<Body>(body));
  }
};

}  // namespace pictora::test
