#include "engine/errors.h"

namespace pictora {

std::string public_error(const std::exception& e) {
  if (const auto* user = dynamic_cast<const UserError*>(&e)) return user->what();
  return PUBLIC_ERROR_TEXT;
}

std::string public_error(const std::exception_ptr& e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return public_error(ex);
  } catch (...) {
  }
  return PUBLIC_ERROR_TEXT;
}

}  // namespace pictora
