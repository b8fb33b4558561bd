// A scripted cloud client for runner tests: records every call and fails where told.
#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/utils/files.h"
#include "engine/cloud.h"

namespace pictora::test {

// The test keeps this object and reads it after the run. FakeCloud holds only a reference, so it
// must outlive the client.
struct CloudScript {
  std::vector<std::string> calls;  // "upload", "submit", "status", "download"
  std::vector<Json> submitted;
  std::function<void(const std::string&)> fail;       // called before each operation; may throw
  // Must hold at least one entry, since status indexes it up to size() - 1. With {"queued",
  // "completed"}, three calls give queued, completed, completed.
  std::vector<std::string> statuses = {"completed"};  // returned by successive status calls (last repeats)
  std::string job_id = "IMG-0123456789abcdef01234567";
  bool list_job = true;
  int status_calls = 0;
};

class FakeCloud : public CloudClient {
 public:
  explicit FakeCloud(CloudScript& s) : s_(s) {}
  std::string upload(const std::filesystem::path&) override {
    step("upload");
    return "FILE-1";
  }
  std::string submit(const Json& payload) override {
    step("submit");
    s_.submitted.push_back(payload);
    return s_.job_id;
  }
  Json status() override {
    step("status");
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(s_.status_calls++), s_.statuses.size() - 1);
    // An unrelated finished job comes first in the list, so a caller has to match on the id; with
    // list_job false it is the only one.
    Json jobs = Json::array({Json{{"id", "IMG-ffffffffffffffffffffffff"}, {"status", "completed"}}});
    if (s_.list_job) jobs.push_back(Json{{"id", s_.job_id}, {"status", s_.statuses[i]}});
    return Json{{"jobs", jobs}, {"credits", Json{{"remaining", 3}}}};
  }
  std::filesystem::path download(const std::string& job_id, const std::filesystem::path& folder) override {
    step("download");
    ensure_dir(folder);
    write_file(folder / "product-image-pack.zip", "PK fake for " + job_id);
    return folder / "product-image-pack.zip";
  }

 private:
  void step(const std::string& name) {
    // Recorded before `fail` runs, so a call that throws still shows in `calls`, while `submitted`
    // and `status_calls` stay as they were.
    s_.calls.push_back(name);
    if (s_.fail) s_.fail(name);
  }
  CloudScript& s_;
};

}  // namespace pictora::test
