// The durable record of every task: one row per photo of a batch in the SQLite file jobs.db.
// It keeps what a later run needs in order not to pay twice: cloud identifiers, the
// submission key, the count of image requests and the photo's digest at creation.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <functional>
#include <memory>
#include <utility>

#include "core/utils/json.h"
#include "engine/errors.h"
#include "engine/job.h"
#include "engine/runner.h"
#include "engine/texts.h"
#include "image/brief.h"
#include "image/image.h"

namespace pictora {

inline constexpr const char* DEFAULT_IMAGE_MODEL = "gemini-2.5-flash-image";
inline constexpr int LEDGER_BUSY_TIMEOUT_MS = 15'000;
inline constexpr int RECENT_LIMIT = 500;

class StopFlag;
namespace test {
struct LedgerAccess;
}

// The columns `update` may change; at least one must be given.
struct LedgerUpdate {
  std::optional<JobData> data{};
  std::optional<std::string> note{};
  std::optional<Status> status{};
};

// The name of a new task's folder: the SKU and the photo's name, so that a seller finds the pack
// in a file manager, then the task ID, which keeps it unique. Characters no file system takes are
// replaced, each part is shortened; without SKU and photo name it is the ID alone.
std::string task_folder_name(const std::string& sku, const std::filesystem::path& photo, const std::string& id);

class Ledger {
 public:
  // Creates the folder and the `jobs` table when missing; an existing table is used unchanged.
  // `busy_timeout_ms` is how long an operation waits for another connection's lock.
  explicit Ledger(const std::filesystem::path& root, int busy_timeout_ms = LEDGER_BUSY_TIMEOUT_MS);

  const std::filesystem::path& root() const noexcept { return root_; }
  const std::filesystem::path& path() const noexcept { return path_; }

  // Validates photo and brief, checks the model, and stores a new task, Status::Ready.
  // Returns its ID. Raises UserError for refusals; nothing is stored on any failure.
  // `source_hash`, when given, is the digest of the bytes the caller has just checked with
  // check_photo, so the photo is not read and decoded again; the run compares it with what it
  // reads then, so a photo changed in between is refused before anything billable.
  std::string add(Mode mode, const std::filesystem::path& source, const Brief& brief,
                  const std::filesystem::path& output, const std::string& order = "",
                  const std::string& model = DEFAULT_IMAGE_MODEL,
                  const std::optional<std::string>& source_hash = std::nullopt) const;

  // Changes the given columns and `updated`. No field: LedgerError "Invalid ledger fields.".
  // An unknown task ID changes nothing.
  void update(const std::string& job_id, const LedgerUpdate& fields) const;

  // The same for the write that ends a run: when the disk has no room for it, the room kept
  // beside the ledger is given up and the write tried once more. Without it a task stopped by
  // a full disk would look as if it were still running until the next start.
  void finish_run(const std::string& job_id, const LedgerUpdate& fields) const;

  // Throws LedgerError for an unknown ID or `data` that does not parse.
  Job get(const std::string& job_id) const;

  // Up to 500 tasks, newest `created` first; `data` unparsed.
  std::vector<JobListing> recent() const;

  // Takes one task from ready, paused or attention to completed, paused or attention, in its
  // mode, storing every identifier and counter that protects against paying twice the moment
  // it is known. Failures after the claim end in attention (note and emit: public_error's
  // text) and are not passed on; failures before the claim are. `deps` names what the run
  // speaks to: the status line, the cloud service, the image API, the poll's pacing.
  void run(const std::string& job_id, const Secret& secret, StopFlag& stop, const RunDeps& deps = {}) const;

  // Start-up recovery: tasks left running (all of them, listed or older) need attention with
  // INTERRUPTED_NOTE, or CLOUD_INTERRUPTED_NOTE for a cloud task whose job is known (resuming
  // it only collects the pack). Returns how many were changed.
  int recover_interrupted() const;

  // Moves a task that is not running or completed to a folder of its own under `output`
  // (absolute, links resolved, the task ID appended), for a task whose folder cannot be
  // written. What the task already holds there (its saved background) goes with it, so that
  // nothing paid for is paid again; it is copied as the file it is, never through a link at
  // either end, and a saved background that is a link throws UserError (LINKED_SCENE_NOTE)
  // before anything changes. Returns the new folder.
  std::filesystem::path relocate(const std::string& job_id, const std::filesystem::path& output) const;

 private:
  friend struct test::LedgerAccess;

  // Runs `body` on a new connection in one transaction: committed when it returns, rolled
  // back when it throws; the connection is closed on every exit. `write` takes the write lock
  // at the start, so that waiting writers queue on the busy time-out instead of failing.
  template <typename Body>
  auto db(bool write, Body&& body) const;

  // Best effort: the room finish_run gives up, made again whenever the disk has it.
  void keep_spare_room() const noexcept;

  std::filesystem::path root_;
  std::filesystem::path path_;
  int busy_timeout_ms_;
};

double now_seconds();

}  // namespace pictora
