// The two texts every billable call is made with, as types of their own so that an order ID and a
// key can never change places in a call.
#pragma once

#include <string>

#include "core/utils/memory.h"

namespace pictora {

// A cloud order's ID, "PT-...".
struct OrderId {
  std::string value;
};

// An order's access key or an image API key. Its value goes into requests only: never into a
// log, a note, the ledger, settings or an error text.
struct Secret {
  std::string value;
  ~Secret() { wipe_text(value); }  // no copy of a key stays behind in freed memory
};

}  // namespace pictora
