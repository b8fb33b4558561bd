// The job runner: where money is spent. Every identifier and counter that a later run needs
// in order not to pay twice is written to the ledger before the next step can fail.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "core/utils/logger.h"
#include "engine/cloud.h"
#include "engine/detail/ledger_db.h"
#include "engine/errors.h"
#include "engine/ledger.h"
#include "engine/runner.h"
#include "engine/stop_flag.h"
#include "engine/texts.h"
#include "engine/unpack.h"
#include "engine/validation.h"
#include "image/cutout.h"
#include "image/encode.h"
#include "image/gemini.h"
#include "image/load.h"
#include "image/render.h"

namespace pictora {
namespace {

// The photo as it is now, refused when it differs from the photo the task was made for.
DecodedPhoto check_source(const JobData& data) {
  CheckedSource checked = check_source_file(path_from_text(data.source));
  if (checked.sha256 != data.source_hash) throw UserError(SOURCE_CHANGED_NOTE);
  return std::move(checked.photo);
}

// The task's folder must take files before anything is paid for or downloaded into it: a pack
// that cannot be saved is paid for and lost.
void check_task_folder(const std::filesystem::path& folder) {
  try {
    check_output_folder(folder);
  } catch (const UserError&) {
    throw UserError(unwritable_folder_note(path_text(folder.parent_path())));
  }
}

// "0:45", "12:03": the time a cloud job has been waited for.
std::string minutes_seconds(std::chrono::steady_clock::duration elapsed) {
  const long long s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

// One decimal, halves to even on the tenths as text formatting of a double does.
std::string tenths(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", seconds);
  return buf;
}

class Run {
 public:
  Run(const Ledger& ledger, Job job, const Secret& secret, StopFlag& stop, const Emit& emit)
      : ledger_(ledger), job_(std::move(job)), secret_(secret), stop_(stop), emit_(emit) {}

  void reload() { job_ = ledger_.get(job_.id); }
  void persist() { ledger_.update(job_.id, {.data = job_.data}); }
  void finish(Status status, const std::string& note) { ledger_.finish_run(job_.id, {.note = note, .status = status}); }
  void say(const std::string& text) {
    if (emit_) emit_(text);
  }

  void cloud(const CloudFactory& factory, const PollTiming& timing) {
    JobData& d = job_.data;
    const std::unique_ptr<CloudClient> client = factory(OrderId{d.order}, secret_);
    if (!d.submitted()) {
      check_task_folder(path_from_text(job_.output));
      if (!d.source_id) {
        check_source(d);
        say(UPLOADING_TEXT);
        d.source_id = client->upload(path_from_text(d.source));
        persist();
      }
      Json payload = d.brief.is_object() ? d.brief : Json::object();
      payload["source_id"] = *d.source_id;
      payload["request_key"] = d.request_key;
      say(SUBMITTING_TEXT);
      d.remote_id = client->submit(payload);
      persist();
    }
    say(cloud_job_text(*d.remote_id));
    // An ID of another form than the service's own can never be collected, so polling for it
    // would only wait; it stays stored all the same, so a resume never submits again.
    if (!valid_server_job_id(*d.remote_id)) throw UserError(INVALID_JOB_ID_TEXT);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(timing.deadline_s));
    while (std::chrono::steady_clock::now() < deadline && !stop_.is_set()) {
      const Json answer = client->status();
      const Json& jobs = answer.is_object() && answer.contains("jobs") ? answer.at("jobs") : Json();
      // An answer of the wrong shape is not "still in progress": polling it would only wait.
      if (!jobs.is_array()) throw JsonError("order status has no job list");
      const Json* found = nullptr;
      for (const Json& j : jobs)
        if (j.is_object() && j.contains("id") && j.at("id") == *d.remote_id) {
          found = &j;
          break;
        }
      const Json status = found && found->contains("status") ? found->at("status") : Json();
      if (status == CLOUD_JOB_COMPLETED) {
        download(*client);
        return;
      }
      if (status == CLOUD_JOB_FAILED) throw UserError(CLOUD_FAILED_NOTE);
      say(waiting_text(status.is_string() ? status.get<std::string>() : "queued",
                       minutes_seconds(std::chrono::steady_clock::now() - start)));
      stop_.wait_for(timing.interval_s);
    }
    finish(Status::Paused, PAUSED_POLLING_NOTE);
  }

  // The paid pack into the task's folder. A body that breaks off is internal (its detail goes
  // to the log); the seller learns that resuming collects it without paying again.
  void download(CloudClient& client) {
    check_task_folder(path_from_text(job_.output));
    say(DOWNLOADING_TEXT);
    try {
      client.download(*job_.data.remote_id, path_from_text(job_.output));
    } catch (const UserError&) {
      throw;
    } catch (const DiskFull& e) {
      setup_logger().error("task " + job_.id + ": download failed: " + e.what());
      throw UserError(disk_full_note(space_megabytes(), true, false));
    } catch (const std::exception& e) {
      setup_logger().error("task " + job_.id + ": download failed: " + e.what());
      throw UserError(DOWNLOAD_BROKEN_NOTE);
    }
    // The pictures beside the ZIP, as a local task leaves them. The ZIP is the paid pack and is
    // whole here: a failed unpacking is logged, the window reads the pictures from the ZIP.
    try {
      unpack_pack(path_from_text(job_.output));
    } catch (const std::exception& e) {
      setup_logger().warning("task " + job_.id + ": pack not unpacked: " + e.what());
    }
    finish(Status::Completed, DOWNLOADED_NOTE);
  }

  void byok(const Brief& brief, const BackgroundProvider& provider, std::chrono::steady_clock::duration* render_time) {
    const JobData& d = job_.data;
    // Read, hashed and decoded once: the render uses exactly the bytes that were checked.
    DecodedPhoto photo = check_source(d);
    const std::filesystem::path folder = path_from_text(job_.output);
    check_task_folder(folder);
    say(MAKING_LOCALLY_TEXT);
    const auto start = std::chrono::steady_clock::now() - photo.decode_time;
    const auto render_start = std::chrono::steady_clock::now();
    try {
      render_pack(
          std::move(photo), brief, folder, [&](const Brief& b) { return background(b, provider); }, cutout, &d.brief);
    } catch (const DiskFull& e) {
      // The request, if one was made, is counted already; whether its scene was saved decides
      // what a resume costs.
      setup_logger().error("task " + job_.id + ": " + e.what());
      throw UserError(disk_full_note(space_megabytes(), false, has_saved_scene(job_)));
    }
    if (render_time) *render_time = std::chrono::steady_clock::now() - render_start;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    finish(Status::Completed, local_pack_note(tenths(elapsed), job_.data.call_attempts));
  }

  // The task's one billable background: reused from its folder when saved, otherwise counted
  // in the ledger before the request is sent.
  std::pair<Image, std::string> background(const Brief& brief, const BackgroundProvider& provider) {
    const std::filesystem::path folder = path_from_text(job_.output);
    if (has_saved_scene(job_)) {
      say(REUSING_BACKGROUND_TEXT);
      return {load_image(folder / CACHED_BACKGROUND), job_.data.model};
    }
    ++job_.data.call_attempts;
    persist();
    say(CALLING_PROVIDER_TEXT);
    auto [picture, model] = [&] {
      try {
        return provider(brief, secret_, job_.data.model);
      } catch (const ProviderRefused& e) {
        // The attempt is counted; the seller learns what the provider refused, not a fixed text.
        throw UserError(provider_refused_note(e.status));
      }
    }();
    write_file_atomic(folder / CACHED_BACKGROUND, folder / PENDING_BACKGROUND, encode_png(picture));
    return {std::move(picture), std::move(model)};
  }

  const Job& job() const { return job_; }

 private:
  long long space_megabytes() const {
    return static_cast<long long>((pack_space_estimate(brief_from_json(job_.data.brief)) + (1u << 20) - 1) >> 20);
  }

  const Ledger& ledger_;
  Job job_;
  const Secret& secret_;
  StopFlag& stop_;
  const Emit& emit_;
};

}  // namespace

CloudFactory default_cloud_factory() {
  return [](const OrderId& order, const Secret& secret) -> std::unique_ptr<CloudClient> {
    return std::make_unique<Cloud>(order, secret);
  };
}

BackgroundProvider default_background_provider() {
  return [](const Brief& brief, const Secret& api_key, const std::string& model) {
    return generate_background(brief, api_key.value, model);
  };
}

void Ledger::run(const std::string& job_id, const Secret& secret, StopFlag& stop, const RunDeps& deps) const {
  hide_in_logs(secret.value);
  Job job = get(job_id);
  if (job.status == Status::Completed) return;
  // One conditional statement: of two runs claiming one task, exactly one changes the row.
  const bool claimed = db(true, [&](SqliteDb& conn) {
    Statement(conn.get(), "UPDATE jobs SET status = ?, note = '', updated = ? WHERE id = ? AND status IN (?, ?, ?)")
        .bind(1, to_text(Status::Running))
        .bind(2, now_seconds())
        .bind(3, job_id)
        .bind(4, to_text(Status::Ready))
        .bind(5, to_text(Status::Paused))
        .bind(6, to_text(Status::Attention))
        .step();
    return conn.changes() == 1;
  });
  if (!claimed) return;
  keep_spare_room();

  Run run(*this, std::move(job), secret, stop, deps.say);
  try {
    // Another run may have stored IDs or counters between the first read and the claim: this
    // run works on the task as it is now, never on the copy read before it owned the task.
    run.reload();
    if (stop.is_set()) {
      finish_run(job_id, {.status = Status::Paused});
      return;
    }
    // The stored form is checked as it is: the row may come from an older version or an edit.
    const Brief brief = validate_brief_json(run.job().data.brief);
    // Before anything billable; a cloud job already submitted is paid for and only collected.
    if (run.job().mode != Mode::Cloud || !run.job().data.submitted()) validate_captions(brief);
    if (run.job().mode == Mode::Cloud)
      run.cloud(deps.cloud, deps.timing);
    else
      run.byok(brief, deps.background, deps.render_time);
  } catch (...) {
    const std::string text = public_error(std::current_exception());
    if (text == PUBLIC_ERROR_TEXT) log_failure("task " + job_id, std::current_exception());
    finish_run(job_id, {.note = text, .status = Status::Attention});
    run.say(text);
  }
}

int Ledger::recover_interrupted() const {
  int changed = 0;
  // Every running task, not only those the window lists: one older than the newest 500 would
  // otherwise stay running for ever, and no resume could claim it.
  struct Interrupted {
    std::string id, mode, data;
  };
  const std::vector<Interrupted> running = db(false, [&](SqliteDb& conn) {
    Statement s(conn.get(), "SELECT id, mode, data FROM jobs WHERE status = ?");
    s.bind(1, to_text(Status::Running));
    std::vector<Interrupted> rows;
    while (s.step()) rows.push_back({s.text(0), s.text(1), s.text(2)});
    return rows;
  });
  for (const Interrupted& job : running) {
    bool known_job = false;
    // Stored text as it is: an unreadable row is reviewed like any interrupted task.
    if (mode_from_text(job.mode) == Mode::Cloud) try {
        known_job = JobData::from_json(parse_json(job.data, "task data")).submitted();
      } catch (const std::exception&) {
        // unreadable data: the seller reviews it like any interrupted task
      }
    update(job.id, {.note = known_job ? CLOUD_INTERRUPTED_NOTE : INTERRUPTED_NOTE, .status = Status::Attention});
    ++changed;
  }
  return changed;
}

}  // namespace pictora
