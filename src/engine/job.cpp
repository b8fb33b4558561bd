/*
 * Translates a task between its stored and in-memory forms: status and mode words to enums, and
 * the JSON of the data column to JobData. Going out, to_text dumps what to_json builds; coming in,
 * the ledger parses the text and from_json checks it member by member. Both word directions rest
 * on to_text, so changing a spelling there changes what can be read as well as what is written.
 * Only has_saved_scene looks at the disk.
 */
#include "engine/job.h"

#include "core/utils/files.h"

#include <filesystem>

#include "core/utils/user_error.h"
#include "engine/errors.h"

namespace pictora {
namespace {

std::string required_text(const Json& doc, const char* key) {
  if (!doc.contains(key) || !doc.at(key).is_string())
    throw LedgerError(std::string("task data lacks text \"") + key + "\"");
  return doc.at(key).get<std::string>();
}

std::optional<std::string> optional_text(const Json& doc, const char* key) {
  if (!doc.contains(key)) throw LedgerError(std::string("task data lacks \"") + key + "\"");
  const Json& v = doc.at(key);
  // Null and absent differ: to_json writes an unset ID as null, which reads back as nullopt, while
  // a missing member throws.
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw LedgerError(std::string("task data has a non-text \"") + key + "\"");
  return v.get<std::string>();
}

}  // namespace

const char* to_text(Status status) {
  switch (status) {
    case Status::Ready: return "ready";
    case Status::Running: return "running";
    case Status::Paused: return "paused";
    case Status::Attention: return "attention";
    case Status::Completed: return "completed";
  }
  return "ready";  // not reached: every value is named above
}

const char* to_text(Mode mode) { return mode == Mode::Cloud ? "cloud" : "byok"; }

std::optional<Status> status_from_text(std::string_view text) {
  // A status left out of STATUSES could still be written by to_text but would not read back.
  for (const Status status : STATUSES)
    if (text == to_text(status)) return status;
  return std::nullopt;
}

std::optional<Mode> mode_from_text(std::string_view text) {
  for (const Mode mode : {Mode::Cloud, Mode::Byok})
    if (text == to_text(mode)) return mode;
  return std::nullopt;
}

Mode parse_mode(std::string_view text) {
  const std::optional<Mode> mode = mode_from_text(text);
  if (!mode) throw UserError("Invalid mode.");
  return *mode;
}

Json JobData::to_json() const {
  return Json{{"source", source},
              {"brief", brief},
              {"order", order},
              {"model", model},
              {"request_key", request_key},
              {"source_id", source_id ? Json(*source_id) : Json()},
              {"remote_id", remote_id ? Json(*remote_id) : Json()},
              {"call_attempts", call_attempts},
              {"source_hash", source_hash}};
}

std::string JobData::to_text() const { return dump_json(to_json(), JsonLayout::OneLine); }

JobData JobData::from_json(const Json& doc) {
  if (!doc.is_object()) throw LedgerError("task data is not a JSON object");
  JobData d;
  d.source = required_text(doc, "source");
  if (!doc.contains("brief")) throw LedgerError("task data lacks \"brief\"");
  d.brief = doc.at("brief");
  d.order = required_text(doc, "order");
  d.model = required_text(doc, "model");
  d.request_key = required_text(doc, "request_key");
  d.source_id = optional_text(doc, "source_id");
  d.remote_id = optional_text(doc, "remote_id");
  // The JSON type must be integer: 2 passes, while 2.0 or "2" throws.
  if (!doc.contains("call_attempts") || !doc.at("call_attempts").is_number_integer())
    throw LedgerError("task data lacks an integer \"call_attempts\"");
  d.call_attempts = doc.at("call_attempts").get<long long>();
  d.source_hash = required_text(doc, "source_hash");
  return d;
}

bool has_saved_scene(const Job& job) {
  std::error_code ec;
  // With an error_code, a missing folder gives false instead of throwing. Links are followed, so a
  // link to a regular file counts as a saved scene here.
  return std::filesystem::is_regular_file(path_from_text(job.output) / CACHED_BACKGROUND, ec);
}

}  // namespace pictora
