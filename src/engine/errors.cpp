/*
 * Splits a failure in two: public_error returns text fit for a seller, while log_failure sends the
 * exception's own message to the logger.
 */
#include "engine/errors.h"

#include "core/utils/logger.h"

namespace pictora {

std::string public_error(const std::exception& e) {
  if (const auto* user = dynamic_cast<const UserError*>(&e)) return user->what();
  return PUBLIC_ERROR_TEXT;
}

std::string public_error(const std::exception_ptr& e) {
  try {
    // A null pointer, or a thrown type outside std::exception, ends in the fixed text.
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return public_error(ex);
  } catch (...) {
  }
  return PUBLIC_ERROR_TEXT;
}

void log_failure(const std::string& what, const std::exception_ptr& e) {
  std::string detail = "unknown failure";
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    detail = ex.what();
  } catch (...) {
  }
  setup_logger().error(what + ": " + detail);
}

}  // namespace pictora
