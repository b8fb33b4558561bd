#pragma once

#include <stdexcept>

namespace pictora {

// A failure whose text is written for the seller and shown unchanged. Every other failure is
// internal and reaches the seller only as one fixed text (see engine/errors.h).
class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace pictora
