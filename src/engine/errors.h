// The engine's constants and the failure a seller may read.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "core/utils/user_error.h"
#include "pictora/build_config.h"

namespace pictora {

inline constexpr const char* VERSION = build::VERSION;
inline const std::string ORIGIN = build::ORIGIN;
inline const std::string API = ORIGIN + "/ecommerce-api/api";

inline constexpr const char* PUBLIC_ERROR_TEXT =
    "Task stopped. Check connection, image, provider model/quota and output folder. For BYOK, check provider billing "
    "before retrying. / 任务中断，请检查网络、图片、模型额度和输出目录；自有 API 重试前请核查供应商账单。";

// The ledger cannot be read or written, or holds a row this program did not write. Internal:
// the seller sees public_error's fixed text.
class LedgerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The disk holding the ledger had no room for a write.
class LedgerFull : public LedgerError {
 public:
  using LedgerError::LedgerError;
};

// The text a seller sees for any failure: a UserError's own text, otherwise the fixed text
// (internal details, paths and keys never reach the seller).
std::string public_error(const std::exception& e);
std::string public_error(const std::exception_ptr& e);

// Writes an internal failure's own text to the log under `what`, where a maintainer finds the
// detail that the seller's fixed text leaves out. Keys never appear in failure texts.
void log_failure(const std::string& what, const std::exception_ptr& e);

}  // namespace pictora
