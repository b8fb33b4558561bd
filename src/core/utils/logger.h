#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pictora/build_config.h"

namespace pictora {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// A named logger writing lines like "14:03:07 [INFO] Export finished". Thread-safe.
class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  ~Logger();

  const std::string& name() const noexcept { return name_; }
  LogLevel level() const;
  std::size_t output_count() const;

  void log(LogLevel level, std::string_view message);
  void debug(std::string_view m) { log(LogLevel::Debug, m); }
  void info(std::string_view m) { log(LogLevel::Info, m); }
  void warning(std::string_view m) { log(LogLevel::Warning, m); }
  void error(std::string_view m) { log(LogLevel::Error, m); }
  void critical(std::string_view m) { log(LogLevel::Critical, m); }
  // Closes the log file (the lines after go to standard output alone): Windows removes no folder
  // that holds an open file.
  void close_file();

 private:
  friend Logger& setup_logger(std::string_view, const std::optional<std::filesystem::path>&, bool);
  struct Output {
    std::FILE* stream;
    bool owned;
    LogLevel threshold;
  };
  mutable std::mutex mutex_;
  std::string name_;
  LogLevel level_ = LogLevel::Warning;
  std::vector<Output> outputs_;
};

// What every log line shows in place of a key the process holds.
inline constexpr std::string_view LOG_MASK = "[key hidden]";

// From now on every logger shows `secret` (an order access key or an image API key the process
// holds) as LOG_MASK, in the forms a peer may send it back in: as given, without the whitespace
// it is sent without, URL-encoded and JSON-escaped. Any thread. A text of fewer than four bytes
// is no key of either service and is not hidden: every line would lose its letters.
void hide_in_logs(std::string_view secret);

// `text` as a log line shows it.
std::string without_secrets(std::string_view text);

// The process-wide logger of that name. The first set-up attaches standard output (and the
// file, appended in UTF-8, its folder created); later calls return the logger unchanged.
Logger& setup_logger(std::string_view name = build::LOGGER_NAME,
                     const std::optional<std::filesystem::path>& log_file = std::nullopt, bool verbose = false);

}  // namespace pictora
