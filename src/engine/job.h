// A task as the ledger keeps it, and the two facts about it that decide what a resume pays:
// whether its cloud job is known and whether its local scene is saved.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/utils/json.h"

namespace pictora {

// Where a task is: made, claimed by a run, waiting for a later run, stopped for the seller's
// look, done.
enum class Status { Ready, Running, Paused, Attention, Completed };
// How a task is paid for: the maker's cloud service, or the seller's own image API key.
enum class Mode { Cloud, Byok };

// Every status in the order a task goes through them.
inline constexpr Status STATUSES[] = {Status::Ready, Status::Running, Status::Paused, Status::Attention,
                                      Status::Completed};

// The words the ledger stores and settings and listings show ("ready", "cloud"): the only
// place they are spelled, so existing ledgers keep reading.
const char* to_text(Status status);
const char* to_text(Mode mode);
// The value of a stored word; nullopt for any other text (the words are case-sensitive).
std::optional<Status> status_from_text(std::string_view text);
std::optional<Mode> mode_from_text(std::string_view text);
// As mode_from_text; throws UserError "Invalid mode." for any other text.
Mode parse_mode(std::string_view text);

// The one paid image request of a local task, kept in the task's folder so a resume reuses it.
inline constexpr const char* CACHED_BACKGROUND = "cached-background.png";
// Where that picture is written first, so a broken write never leaves half a scene to reuse.
inline constexpr const char* PENDING_BACKGROUND = "cached-background.pending.png";

// The JSON document in a task's `data` column, members in this order.
// An ordered_json member makes clang-tidy take the implicit members for throwing ones.
struct JobData {  // NOLINT(bugprone-exception-escape)
  std::string source;  // absolute photo path, links resolved
  Json brief;
  std::string order;
  std::string model;
  std::string request_key;               // 32 hex characters, fixed at creation
  std::optional<std::string> source_id;  // cloud file ID, stored as soon as known
  std::optional<std::string> remote_id;  // cloud job ID, stored as soon as known
  long long call_attempts = 0;           // image requests started, counted before each is sent
  std::string source_hash;               // SHA-256 of the photo at creation

  // The cloud job is known: its credit is spent, and a run only collects it. An empty ID is
  // not a job.
  bool submitted() const { return remote_id && !remote_id->empty(); }

  Json to_json() const;
  std::string to_text() const;  // one line, non-ASCII as itself
  // Throws LedgerError when the document lacks a member or has one of the wrong type.
  static JobData from_json(const Json& doc);
  friend bool operator==(const JobData&, const JobData&) = default;
};

// One row; `data` parsed (get) or as stored text (recent).
template <typename Data>
struct JobRow {
  std::string id;
  Mode mode = Mode::Byok;
  Data data;
  Status status = Status::Ready;
  std::string note;
  std::string output;
  double created = 0;
  double updated = 0;
};
using Job = JobRow<JobData>;
using JobListing = JobRow<std::string>;

// The task's folder holds its saved scene (a regular file named CACHED_BACKGROUND): a local run
// reuses it instead of making a new image request.
bool has_saved_scene(const Job& job);

}  // namespace pictora
