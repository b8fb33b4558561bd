#include "engine/ledger.h"

#include <chrono>

#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "core/utils/unicode.h"
#include "core/utils/utf8.h"
#include "engine/detail/ledger_db.h"
#include "engine/errors.h"
#include "engine/texts.h"
#include "engine/validation.h"
#include "image/gemini.h"

namespace pictora {
namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS jobs (id TEXT PRIMARY KEY, mode TEXT NOT NULL, data TEXT NOT NULL, "
    "status TEXT NOT NULL, note TEXT NOT NULL DEFAULT '', output TEXT NOT NULL DEFAULT '', created REAL NOT NULL, "
    "updated REAL NOT NULL)";
// read_row and get pick columns by position, so this order and their indices must change together;
// data is column 2.
constexpr const char* kColumns = "id, mode, data, status, note, output, created, updated";

// A stored word that is not a status or mode is a ledger this program did not write.
template <typename Data>
JobRow<Data> read_row(const Statement& s, Data data) {
  const std::string id = s.text(0);
  const std::optional<Mode> mode = mode_from_text(s.text(1));
  const std::optional<Status> status = status_from_text(s.text(3));
  if (!mode || !status) throw LedgerError("ledger: task " + id + " has an unknown mode or status");
  return JobRow<Data>{id, *mode, std::move(data), *status, s.text(4), s.text(5), s.real(6), s.real(7)};
}

}  // namespace

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Ledger::Ledger(const std::filesystem::path& root, int busy_timeout_ms)
    : root_(root), path_(root / "jobs.db"), busy_timeout_ms_(busy_timeout_ms) {
  // Briefs, order IDs and paths are the seller's business alone.
  ensure_dir(root_, Access::Private);
  create_file(path_, Access::Private);  // SQLite gives its journal the database file's mode
  db(true, [](SqliteDb& conn) { conn.exec(kCreateTable); });
  keep_spare_room();
}

namespace {

// Enough for the journal and a split page or two of one row's update. Random, so that a file
// system that compresses keeps the room it seems to take.
constexpr std::size_t kSpareRoomHex = 32 << 10;
std::filesystem::path spare_room(const std::filesystem::path& root) { return root / "jobs.spare"; }

}  // namespace

void Ledger::keep_spare_room() const noexcept {
  try {
    const std::filesystem::path spare = spare_room(root_);
    if (regular_file_facts(spare)) return;
    write_file_atomic(spare, root_ / ("jobs.spare." + random_hex(4)), random_hex(kSpareRoomHex), Access::Private);
  } catch (const std::exception&) {
    // no room now: the next run tries again
  }
}

void Ledger::finish_run(const std::string& job_id, const LedgerUpdate& fields) const {
  try {
    update(job_id, fields);
  } catch (const LedgerFull&) {
    std::error_code ec;
    if (!std::filesystem::remove(spare_room(root_), ec)) throw;
    update(job_id, fields);
  }
}

namespace {

// A part of a folder name: word characters and '-' kept (any script), everything else one '_',
// at most 40 characters, no '_' or '.' at either end.
std::string name_part(std::string_view text) {
  constexpr std::size_t kMost = 40;
  std::u32string kept;
  for (const char32_t cp : utf8::decode(utf8::drop_invalid(text))) {
    if (kept.size() == kMost) break;
    const bool word = uni::is_word(cp) || cp == U'-';
    if (word)
      kept.push_back(cp);
    else if (!kept.empty() && kept.back() != U'_')
      kept.push_back(U'_');
  }
  while (!kept.empty() && (kept.back() == U'_' || kept.back() == U'.')) kept.pop_back();
  return utf8::encode(kept);
}

// Far above any scene a task saves, which is one provider picture as PNG.
constexpr std::uintmax_t kMaxSceneBytes = 512ull << 20;

// The saved scene into the task's new folder, as the file it is: a link under its name stops
// the move (nothing is read through it), one put there meanwhile fails the read, and the copy
// goes through a fresh temporary renamed over whatever the new folder holds under the name, so
// a link there is replaced, never written through.
void carry_scene(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  const std::filesystem::file_status found = std::filesystem::symlink_status(from / CACHED_BACKGROUND, ec);
  if (std::filesystem::is_symlink(found)) throw UserError(LINKED_SCENE_NOTE);
  if (!std::filesystem::is_regular_file(found)) return;
  const std::string scene = read_placed_file(from / CACHED_BACKGROUND, kMaxSceneBytes);
  ensure_dir(to);
  write_file_atomic(to / CACHED_BACKGROUND, to / PENDING_BACKGROUND, scene);
}

}  // namespace

std::string task_folder_name(const std::string& sku, const std::filesystem::path& photo, const std::string& id) {
  std::string name;
  for (const std::string& part : {name_part(sku), name_part(path_text(photo.stem()))})
    if (!part.empty()) name += part + "-";
  return name + id;
}

std::string Ledger::add(Mode mode, const std::filesystem::path& source, const Brief& brief,
                        const std::filesystem::path& output, const std::string& order, const std::string& model,
                        const std::optional<std::string>& checked_hash) const {
  // The digest is taken from the very bytes that were validated, read once.
  const std::string source_hash = checked_hash ? *checked_hash : check_source_file(source).sha256;
  validate_brief(brief);
  if (mode == Mode::Byok && !valid_model_name(model)) throw UserError("Invalid image model name / 生图模型名称无效。");

  const std::string id = "LOCAL-" + random_hex(10);
  JobData data;
  data.source = path_text(std::filesystem::canonical(source));
  data.brief = to_json(brief);
  data.order = order;
  data.model = model;
  data.request_key = random_hex(16);
  data.source_hash = source_hash;
  const std::filesystem::path folder = std::filesystem::weakly_canonical(std::filesystem::absolute(output)) /
                                       path_from_text(task_folder_name(brief.sku, source, id));
  const std::string text = data.to_text();

  db(true, [&](SqliteDb& conn) {
    const double created = now_seconds();
    const double updated = now_seconds();
    Statement(conn.get(),
              "INSERT INTO jobs (id, mode, data, status, output, created, updated) VALUES (?, ?, ?, ?, ?, ?, ?)")
        .bind(1, id)
        .bind(2, to_text(mode))
        .bind(3, text)
        .bind(4, to_text(Status::Ready))
        .bind(5, path_text(folder))
        .bind(6, created)
        .bind(7, updated)
        .step();
  });
  return id;
}

void Ledger::update(const std::string& job_id, const LedgerUpdate& fields) const {
  if (!fields.data && !fields.note && !fields.status) throw LedgerError("Invalid ledger fields.");
  // Column names come from this fixed list only; every value is bound.
  std::string sql = "UPDATE jobs SET ";
  if (fields.data) sql += "data = ?, ";
  if (fields.note) sql += "note = ?, ";
  if (fields.status) sql += "status = ?, ";
  sql += "updated = ? WHERE id = ?";
  const std::string data_text = fields.data ? fields.data->to_text() : std::string();
  db(true, [&](SqliteDb& conn) {
    Statement s(conn.get(), sql);
    int i = 1;
    if (fields.data) s.bind(i++, data_text);
    if (fields.note) s.bind(i++, *fields.note);
    if (fields.status) s.bind(i++, to_text(*fields.status));
    s.bind(i, now_seconds());
    s.bind(i + 1, job_id);
    s.step();
  });
}

Job Ledger::get(const std::string& job_id) const {
  return db(false, [&](SqliteDb& conn) {
    Statement s(conn.get(), std::string("SELECT ") + kColumns + " FROM jobs WHERE id = ?");
    s.bind(1, job_id);
    if (!s.step()) throw LedgerError("ledger: no task " + job_id);
    JobData data;
    try {
      data = JobData::from_json(parse_json(s.text(2), "task data"));
    } catch (const JsonError& e) {
      throw LedgerError(e.what());
    }
    return read_row(s, std::move(data));
  });
}

// The inner query only picks the rows; IN carries no order, hence the second ORDER BY. The data
// stays text, so one damaged document cannot fail the whole list.
std::vector<JobListing> Ledger::recent() const {
  return db(false, [&](SqliteDb& conn) {
    // Choosing the rows by `created` alone first keeps the sort from copying every task's data.
    Statement s(conn.get(), std::string("SELECT ") + kColumns +
                                " FROM jobs WHERE rowid IN (SELECT rowid FROM jobs ORDER BY created DESC LIMIT ?) "
                                "ORDER BY created DESC");
    s.bind(1, static_cast<long long>(RECENT_LIMIT));
    std::vector<JobListing> rows;
    while (s.step()) rows.push_back(read_row(s, s.text(2)));
    return rows;
  });
}

std::filesystem::path Ledger::relocate(const std::string& job_id, const std::filesystem::path& output) const {
  const Job job = get(job_id);
  if (job.status == Status::Running || job.status == Status::Completed)
    throw LedgerError("task " + job_id + " cannot move now");
  const std::filesystem::path old_folder = path_from_text(job.output);
  // The folder keeps its name (tasks made before folders were named after the product are
  // named after their ID alone).
  const std::filesystem::path name = old_folder.filename().empty() ? path_from_text(job_id) : old_folder.filename();
  const std::filesystem::path folder = std::filesystem::weakly_canonical(std::filesystem::absolute(output)) / name;
  carry_scene(old_folder, folder);
  db(true, [&](SqliteDb& conn) {
    Statement(conn.get(), "UPDATE jobs SET output = ?, updated = ? WHERE id = ? AND status NOT IN (?, ?)")
        .bind(1, path_text(folder))
        .bind(2, now_seconds())
        .bind(3, job_id)
        .bind(4, to_text(Status::Running))
        .bind(5, to_text(Status::Completed))
        .step();
    if (conn.changes() != 1) throw LedgerError("task " + job_id + " cannot move now");
  });
  return folder;
}

}  // namespace pictora
