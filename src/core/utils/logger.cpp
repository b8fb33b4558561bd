/*
 * Masks registered keys in messages, adds time and level, and writes the lines to a logger's
 * outputs. setup_logger finds or creates a logger in one process-wide registry and attaches its
 * outputs once; log then filters, masks, formats and writes. The list of key forms is shared by
 * the loggers, so a key must be registered before the first message that may hold it. Locks nest
 * in one order, registry before logger and logger before key list; breaking it could leave two
 * threads waiting for each other.
 */
#include "core/utils/logger.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "core/utils/files.h"
#include "core/utils/unicode.h"

namespace pictora {
namespace {

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Critical: return "CRITICAL";
  }
  return "INFO";
}

std::string format_line(LogLevel level, std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::string line = stamp;
  line += " [";
  line += level_name(level);
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

// The forms of every hidden key, longest first, so that a form holding a shorter one is
// replaced whole. Never destroyed: lines may be written during exit.
struct Hidden {
  std::mutex mutex;
  std::vector<std::string> forms;
};

Hidden& hidden() {
  static Hidden* h = new Hidden;
  return *h;
}

constexpr std::size_t kShortestKey = 4;

// Works byte by byte, so a two-byte UTF-8 character gives two escapes. With upper-case digits
// "a+b" becomes "a%2Bb": '+' is 0x2B, 2 from the high half and B from the low.
std::string percent_encoded(std::string_view text, const char* digits) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                            b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

// The text inside the quotes of a JSON string in `layout`; nothing for text that is not UTF-8.
std::string json_escaped(std::string_view text, JsonLayout layout) {
  try {
    const std::string quoted = dump_json(Json(std::string(text)), layout);
    // The dump has one quote at each end: a"b is dumped as "a\"b", and cutting both leaves a\"b.
    return quoted.substr(1, quoted.size() - 2);
  } catch (const std::exception&) {
    // hide_in_logs skips an empty form; in the list it would match everywhere and the loop in
    // without_secrets would never end.
    return {};
  }
}

std::vector<std::string> forms_of(std::string_view secret) {
  std::vector<std::string> out{std::string(secret)};
  const std::string sent = uni::strip(secret);
  // The length counts after stripping: " abc " leaves 3 bytes, so no form is returned, not even
  // the text as given.
  if (sent.size() < kShortestKey) return {};
  for (std::string form : {sent, percent_encoded(sent, "0123456789ABCDEF"), percent_encoded(sent, "0123456789abcdef"),
                           json_escaped(sent, JsonLayout::OneLine), json_escaped(sent, JsonLayout::AsciiCompact)})
    out.push_back(std::move(form));
  return out;
}

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: loggers may be used during exit
  return *r;
}

}  // namespace

Logger::~Logger() {
  for (const Output& o : outputs_)
    if (o.owned) std::fclose(o.stream);
}

void Logger::close_file() {
  std::lock_guard lock(mutex_);
  // The predicate also closes the file: it runs exactly once for each output, and the lock keeps
  // log from using a closed stream.
  std::erase_if(outputs_, [](const Output& o) {
    if (o.owned) std::fclose(o.stream);
    return o.owned;
  });
}

LogLevel Logger::level() const {
  std::lock_guard lock(mutex_);
  return level_;
}

std::size_t Logger::output_count() const {
  std::lock_guard lock(mutex_);
  return outputs_.size();
}

void hide_in_logs(std::string_view secret) {
  Hidden& h = hidden();
  std::lock_guard lock(h.mutex);
  for (std::string& form : forms_of(secret))
    if (!form.empty() && std::find(h.forms.begin(), h.forms.end(), form) == h.forms.end())
      h.forms.push_back(std::move(form));
  // New forms are appended, so the whole list is sorted again. Were "abcd" replaced before
  // "abcdef", the text "abcdef" would show as the mask followed by "ef".
  std::stable_sort(h.forms.begin(), h.forms.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string without_secrets(std::string_view text) {
  std::string out(text);
  Hidden& h = hidden();
  std::lock_guard lock(h.mutex);
  for (const std::string& form : h.forms)
    for (std::size_t at = out.find(form); at != std::string::npos; at = out.find(form, at + LOG_MASK.size()))
      out.replace(at, form.size(), LOG_MASK);
  return out;
}

void Logger::log(LogLevel level, std::string_view message) {
  std::lock_guard lock(mutex_);
  if (level < level_) return;
  const std::string line = format_line(level, without_secrets(message));
  for (const Output& o : outputs_) {
    if (level < o.threshold) continue;
    std::fwrite(line.data(), 1, line.size(), o.stream);
    std::fflush(o.stream);
  }
}

Logger& setup_logger(std::string_view name, const std::optional<std::filesystem::path>& log_file, bool verbose) {
  Registry& r = registry();
  std::lock_guard reg_lock(r.mutex);
  auto it = r.loggers.find(name);
  if (it == r.loggers.end())
    it = r.loggers.emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
  Logger& logger = *it->second;

  std::lock_guard lock(logger.mutex_);
  // Standard output stays attached after close_file, so a later call with a path returns here and
  // opens no file.
  if (!logger.outputs_.empty()) return logger;
  const LogLevel threshold = verbose ? LogLevel::Debug : LogLevel::Info;
  // The file is opened before the logger changes: if that throws, the logger still has no outputs
  // and a later call can set it up.
  std::FILE* file = nullptr;
  if (log_file) {
    if (log_file->has_parent_path()) ensure_dir(log_file->parent_path());
#ifdef _WIN32
    file = ::_wfopen(log_file->c_str(), L"aN");  // N: not inherited by programs it starts
#else
    file = std::fopen(log_file->c_str(), "ae");
#endif
    if (!file) throw FileError("cannot open log file " + path_text(*log_file));
  }
  logger.level_ = threshold;
  logger.outputs_.push_back({stdout, false, threshold});
  if (file) logger.outputs_.push_back({file, true, LogLevel::Debug});
  return logger;
}

}  // namespace pictora
