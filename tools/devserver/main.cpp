// pictora-devserver: a substitute for the maker's cloud order service (its four endpoints) and
// for the image API's two endpoints, on 127.0.0.1 over HTTPS with a throwaway CA. It counts
// every billable call (credit reservations, generation requests) and can inject faults, so
// tests can prove that nothing is ever paid twice. Development and tests only.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "certs.h"
#include "core/utils/base64.h"
#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "image/cutout.h"
#include "image/encode.h"
#include "image/load.h"
#include "image/render.h"

namespace fs = std::filesystem;
using namespace pictora;

namespace {

constexpr const char* kUsage =
    "usage: pictora-devserver [--port N] [--write-ca FILE] [--state DIR]\n"
    "                         [--order ID --token KEY [--credits N] [--unavailable]] [--orders FILE]\n"
    "                         [--gemini-key KEY]... [--model FILE] [--job-ms N]\n"
    "Serves HTTPS on 127.0.0.1 (port 0 picks one) and prints \"listening on https://127.0.0.1:PORT\".\n"
    "Orders come from flags or a JSON file of {\"id\", \"token\", \"credits\", \"available\"} objects.\n"
    "GET /__stats shows the billable-call counters; POST /__faults sets fault switches.\n";

// Each new job takes one credit. An order that is not available still lists its jobs and serves
// finished packs; only new jobs are refused.
struct Order {
  std::string token;
  long long credits = 0;
  bool available = true;
};

// The status goes from "queued" to "running" and ends as "completed" or "failed". The zip path is
// empty until the job is completed.
struct Job {
  std::string order;
  std::string status = "queued";
  fs::path zip;
};

// What the next matching requests get instead of the normal answer.
struct Faults {
  int status = 0;                // answer with this status ...
  int status_count = 0;          // ... for this many requests
  std::string location;          // where a redirect status points (default: a closed port)
  std::string path;              // only requests whose path contains this (empty: all)
  int delay_headers_ms = 0;      // wait before answering
  int drip_ms = 0;               // wait between body chunks of a download or a JSON answer
  int drip_bytes = 16;           // size of each dripped chunk of a JSON answer
  std::string body;              // "truncate", "html", "drop", "oversize" for downloads and JSON answers
  long long oversize_bytes = 0;  // for "oversize": bytes of the served pack
  bool fail_jobs = false;        // submitted jobs end "failed"
  int faults_left = 0;           // how many requests the body/delay faults apply to (0: until cleared)
};

struct Stats {
  long long credits_reserved = 0;
  long long submissions = 0;
  long long generate_calls = 0;
  long long metadata_calls = 0;
  long long uploads = 0;
  long long downloads = 0;
  long long cut_downloads = 0;  // packs whose body the "truncate" or "drop" fault broke off
};

// The billable and file calls one order's tasks made, and the generation requests per image-API
// key (by the key's digest, so the answer names no key): what a soak compares with its ledger.
struct OrderStats {
  long long uploads = 0, submissions = 0, credits_reserved = 0, downloads = 0;
};

// Shared by the request handlers and the render threads. The mutex guards what changes while the
// server runs: jobs, files, credits, faults and counters. The folder, the image-API keys and the
// model path are set before listening starts and only read afterwards.
struct State {
  std::mutex mutex;
  fs::path dir;
  std::map<std::string, Order> orders;
  std::map<std::string, Job> jobs;                  // by job ID
  std::map<std::string, std::string> request_keys;  // request_key -> job ID
  std::map<std::string, fs::path> files;            // file ID -> stored photo
  std::set<std::string> gemini_keys;
  Faults faults;
  Stats stats;
  std::map<std::string, OrderStats> order_stats;
  std::map<std::string, long long> generate_by_key;
  // Length of each of a job's two waits. It is read when a job is submitted, so a change affects
  // later jobs only.
  int job_ms = 300;
  std::optional<fs::path> model;
  // One thread for each accepted job, kept until main joins them after the server has stopped.
  std::vector<std::thread> workers;
};

// Returns nothing, so a handler can write "return json_answer(...)" to answer and leave in one
// statement.
void json_answer(httplib::Response& res, const Json& body, int status = 200) {
  res.status = status;
  res.set_content(dump_json(body, JsonLayout::OneLine), "application/json");
}

// Applies the fault switches to one request; true when the request was answered by a fault.
// `body_fault` receives the body fault meant for this request, taken when it arrived, so that
// a request still delayed from an earlier test cannot consume a later one's fault.
bool apply_faults(State& s, const httplib::Request& req, httplib::Response& res, std::string* body_fault = nullptr) {
  // Copied out so that the wait below happens without the lock; otherwise one delayed request
  // would hold up every handler that needs the state. The handler's own work comes after the wait,
  // so a client that has given up may still have its request carried out.
  int delay = 0;
  {
    std::lock_guard lock(s.mutex);
    Faults& f = s.faults;
    // A plain substring test: "/files" matches both the upload and the pack download, whose path
    // also contains it.
    const bool matches = f.path.empty() || req.path.find(f.path) != std::string::npos;
    if (!matches) return false;
    delay = f.delay_headers_ms;
    // While a status fault is due, the body fault is neither handed out nor counted down, because
    // the request will not get as far as using it. With faults_left at 2, two requests receive the
    // body fault and then it is cleared; with 0 it stays until the switches are set again. Callers
    // that pass no pointer do not use it up.
    if (body_fault && !(f.status && f.status_count > 0)) {
      *body_fault = f.body;
      if (!f.body.empty() && f.faults_left > 0 && --f.faults_left == 0) f.body.clear();
    }
    // With a count of 2, the next two matching requests get this status at once, without the
    // delay, and the third is handled normally.
    if (f.status && f.status_count > 0) {
      --f.status_count;
      res.status = f.status;
      if (f.status >= 300 && f.status < 400)
        res.set_header("Location", f.location.empty() ? "https://127.0.0.1:1/elsewhere" : f.location);
      res.set_content("{\"detail\": \"fault\"}", "application/json");
      if (f.status_count == 0) f.status = 0;
      return true;
    }
  }
  if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  return false;
}

// With the drip switch on, a JSON answer of the order service goes out in small chunks, each
// after a wait: a peer that keeps a request alive without ever going silent long enough for a
// read time-out. (The pack download drips in its own provider.)
void drip_json_answer(State& s, const httplib::Request& req, httplib::Response& res) {
  // Runs after the route's handler, when the answer is complete. A pack download has a content
  // provider and an empty body, so it passes through here unchanged.
  if (!req.path.starts_with("/ecommerce-api/") || res.body.empty()) return;
  int drip = 0;
  std::size_t chunk = 16;
  {
    std::lock_guard lock(s.mutex);
    if (!s.faults.path.empty() && req.path.find(s.faults.path) == std::string::npos) return;
    drip = s.faults.drip_ms;
    // At least one byte for each chunk: with zero the offset would never move on, and a negative
    // number would become a huge size in the cast.
    chunk = static_cast<std::size_t>(std::max(1, s.faults.drip_bytes));
  }
  if (!drip) return;
  // The provider is called after this function has returned, so the text lives in a shared pointer
  // that the lambda holds.
  auto body = std::make_shared<std::string>(std::move(res.body));
  // A moved-from string has no guaranteed content, so it is emptied explicitly.
  res.body.clear();
  const std::string type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");  // set again by the provider
  // The library calls the provider until the declared size has been sent. A 40-byte answer in
  // chunks of 16 goes out as 16, 16 and 8 bytes, with a wait before each.
  res.set_content_provider(body->size(), type,
                           [body, drip, chunk](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             std::this_thread::sleep_for(std::chrono::milliseconds(drip));
                             return sink.write(body->data() + offset, std::min(chunk, body->size() - offset));
                           });
}

// Faults that spoil a JSON answer of the order service: "html" (a 200 HTML page) or
// "wrongshape" (a JSON object without the members the client reads).
bool json_body_fault(const std::string& fault, httplib::Response& res) {
  if (fault == "html") {
    res.set_content("<html><body>Maintenance</body></html>", "text/html");
    return true;
  }
  if (fault == "wrongshape") {
    json_answer(res, Json{{"unexpected", true}});
    return true;
  }
  // Values that only the pack download acts on, such as "truncate", leave a JSON answer as it is.
  return false;
}

// A soft gradient backdrop whose colours follow the prompt, as a PNG.
std::string backdrop_png(const std::string& prompt, int size) {
  // The colours come from the first six bytes of the digest, so the same prompt gives the same
  // picture. Bytes 0 to 2 colour the top and 3 to 5 the bottom.
  const std::string h = sha256_hex(prompt);
  const auto channel = [&](int i) { return std::stoi(h.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16); };
  // The remainder keeps the top within 160 to 249 and the bottom within 200 to 254, so the sums
  // fit a byte. A digest byte of 200 gives a top channel of 160 + 20 = 180.
  const Rgba top{static_cast<std::uint8_t>(160 + channel(0) % 90), static_cast<std::uint8_t>(160 + channel(1) % 90),
                 static_cast<std::uint8_t>(160 + channel(2) % 90), 255};
  const Rgba bottom{static_cast<std::uint8_t>(200 + channel(3) % 55), static_cast<std::uint8_t>(200 + channel(4) % 55),
                    static_cast<std::uint8_t>(200 + channel(5) % 55), 255};
  Image img(size, size);
  for (int y = 0; y < size; ++y) {
    // Runs from 0 in the first row to 1 in the last: halfway between a top of 180 and a bottom of
    // 220 the channel is 200. The size must be at least 2, since 1 would divide zero by zero; both
    // callers pass 1024.
    const double t = static_cast<double>(y) / (size - 1);
    const Rgba c{static_cast<std::uint8_t>(top.r + (bottom.r - top.r) * t),
                 static_cast<std::uint8_t>(top.g + (bottom.g - top.g) * t),
                 static_cast<std::uint8_t>(top.b + (bottom.b - top.b) * t), 255};
    for (int x = 0; x < size; ++x) {
      std::uint8_t* p = img.row(y) + x * 4;
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
    }
  }
  return encode_png(img);
}

// Renders a real pack for a submitted job, moving it through queued, running and completed.
void render_job(State& s, const std::string& job_id, const fs::path& photo, const Json& brief, bool fail,
                int phase_ms) {
  // Takes the lock for each change only, so that clients can list the job during the waits and the
  // render.
  const auto set_status = [&](const char* status) {
    std::lock_guard lock(s.mutex);
    s.jobs[job_id].status = status;
  };
  // Two waits make "queued" and "running" visible to a polling client. At the default of 300 ms
  // the render starts after about 600 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(phase_ms));
  set_status("running");
  std::this_thread::sleep_for(std::chrono::milliseconds(phase_ms));
  if (fail) {
    set_status("failed");
    return;
  }
  try {
    const fs::path out = s.dir / "packs" / job_id;
    // The whole brief serves as the prompt, so equal submissions get the same backdrop. The
    // background function below refers to this string, which lives until render_pack has returned.
    const std::string png = backdrop_png(brief.dump(), 1024);
    // The submission as it came is what its manifest records.
    render_pack(
        photo, brief_from_json(brief), out,
        [&](const Brief&) {
          return std::pair{load_image(std::span(reinterpret_cast<const std::byte*>(png.data()), png.size())),
                           std::string("devserver-backdrop")};
        },
        // No segmentation model here: an opaque photo is used whole.
        [](const Image& p) { return is_opaque(p) ? p : crop_to_product(p); }, &brief);
    // The path and the status change under one lock, so a download that sees "completed" also
    // finds the path.
    std::lock_guard lock(s.mutex);
    s.jobs[job_id].zip = out / BUNDLE_NAME;
    s.jobs[job_id].status = "completed";
  } catch (const std::exception& e) {
    // An exception leaving a thread's function would end the whole server, so the error is logged
    // and the job is marked failed. The lock taken in the try block has been released by then, so
    // set_status can take it again.
    std::fprintf(stderr, "devserver: job %s failed: %s\n", job_id.c_str(), e.what());
    set_status("failed");
  }
}

// The order named in the path, when the token matches; otherwise answers 404 and returns null.
Order* authorised(State& s, const httplib::Request& req, httplib::Response& res) {
  // The caller must hold the mutex and keep it while it uses the returned pointer. An unknown
  // order and a wrong token get the same answer.
  const std::string order = req.matches[1];
  const auto it = s.orders.find(order);
  if (it == s.orders.end() || req.get_header_value("X-Order-Token") != it->second.token) {
    json_answer(res, Json{{"detail", "unknown order or key"}}, 404);
    return nullptr;
  }
  return &it->second;
}

// The handlers keep a reference to the state, so it must outlive the server. The first group in
// the path is the order ID, which authorised and the handlers read as matches[1]; routes added
// here must keep it first.
void cloud_routes(httplib::Server& server, State& s) {
  const std::string api = "/ecommerce-api/api/orders/([^/]+)";
  server.Get(api + "/image-jobs", [&](const httplib::Request& req, httplib::Response& res) {
    std::string fault;
    // The order matters: apply_faults fills in the fault that json_body_fault then reads. Both
    // answer before the order is looked up, so a request ended by a fault stores nothing and
    // counts nothing.
    if (apply_faults(s, req, res, &fault) || json_body_fault(fault, res)) return;
    std::lock_guard lock(s.mutex);
    Order* order = authorised(s, req, res);
    if (!order) return;
    Json jobs = Json::array();
    for (const auto& [id, job] : s.jobs)
      if (job.order == req.matches[1]) jobs.push_back(Json{{"id", id}, {"status", job.status}});
    json_answer(
        res, Json{{"jobs", jobs}, {"credits", Json{{"remaining", order->credits}}}, {"available", order->available}});
  });

  server.Post(api + "/files", [&](const httplib::Request& req, httplib::Response& res) {
    std::string fault;
    if (apply_faults(s, req, res, &fault) || json_body_fault(fault, res)) return;
    std::lock_guard lock(s.mutex);
    if (!authorised(s, req, res)) return;
    if (!req.has_file("files")) return json_answer(res, Json{{"detail", "no file part named files"}}, 422);
    const httplib::MultipartFormData part = req.get_file_value("files");
    // The new ID gives each upload its own folder, so two photos with the same name do not
    // overwrite each other. A submission later quotes this ID as its source_id.
    const std::string id = "FILE-" + random_hex(12);
    const fs::path stored = s.dir / "uploads" / id / fs::path(part.filename).filename();
    ensure_dir(stored.parent_path());
    write_file(stored, part.content);
    s.files[id] = stored;
    ++s.stats.uploads;
    ++s.order_stats[req.matches[1]].uploads;
    json_answer(res, Json{{"files", Json::array({Json{{"id", id}, {"name", part.filename}}})}});
  });

  server.Post(api + "/image-jobs", [&](const httplib::Request& req, httplib::Response& res) {
    std::string fault;
    if (apply_faults(s, req, res, &fault) || json_body_fault(fault, res)) return;
    // Held to the end of the handler, which makes the key lookup, the credit and the new job one
    // step. Without that, two simultaneous submissions with the same key could both reserve a
    // credit.
    std::unique_lock lock(s.mutex);
    Order* order = authorised(s, req, res);
    if (!order) return;
    Json brief;
    try {
      brief = parse_json(req.body, "submission");
    } catch (const std::exception&) {
      return json_answer(res, Json{{"detail", "body is not JSON"}}, 422);
    }
    const std::string key = brief.value("request_key", "");
    const std::string source_id = brief.value("source_id", "");
    // Counted before the key is looked up, so a repeat shows: sending the same keyed request twice
    // adds 2 submissions but only 1 reserved credit.
    ++s.stats.submissions;
    ++s.order_stats[req.matches[1]].submissions;
    // The same request key names the same job: nothing is reserved twice.
    if (const auto it = s.request_keys.find(key); !key.empty() && it != s.request_keys.end())
      return json_answer(res, Json{{"job_id", it->second}});
    // These checks come after the key lookup, so a repeated request still gets its job ID when the
    // first one took the last credit or the order has since become unavailable.
    if (!order->available) return json_answer(res, Json{{"detail", "order inactive"}}, 403);
    if (order->credits <= 0) return json_answer(res, Json{{"detail", "no credits left"}}, 402);
    const auto file = s.files.find(source_id);
    if (file == s.files.end()) return json_answer(res, Json{{"detail", "unknown source_id"}}, 422);
    // Every refusal has been answered above, so a credit is taken only when a job is created.
    --order->credits;
    ++s.stats.credits_reserved;
    ++s.order_stats[req.matches[1]].credits_reserved;
    const std::string job_id = "IMG-" + random_hex(12);
    s.jobs[job_id] = Job{std::string(req.matches[1]), "queued", {}};
    // A submission without a key is not remembered, so sending it again creates another job and
    // takes another credit.
    if (!key.empty()) s.request_keys[key] = job_id;
    // Decided at submission: clearing the switch later does not save a job already under way.
    const bool fail = s.faults.fail_jobs;
    // The thread gets its own copies of the ID, the path and the brief; only the state is shared.
    // Its first status change waits until this handler has released the lock.
    s.workers.emplace_back(render_job, std::ref(s), job_id, file->second, brief, fail, s.job_ms);
    json_answer(res, Json{{"job_id", job_id}});
  });

  server.Get(api + "/image-jobs/([^/]+)/files/product-image-pack.zip", [&](const httplib::Request& req,
                                                                           httplib::Response& res) {
    std::string fault;
    if (apply_faults(s, req, res, &fault)) return;
    fs::path zip;
    long long oversize = 0;
    int drip = 0;
    {
      // Only the lookup and the counters need the lock. Reading the pack and sending it slowly
      // happen outside it, so other requests can go on.
      std::lock_guard lock(s.mutex);
      if (!authorised(s, req, res)) return;
      const auto it = s.jobs.find(req.matches[2]);
      // A job that is unknown, belongs to another order or has not completed gets the same 404.
      if (it == s.jobs.end() || it->second.order != req.matches[1] || it->second.status != "completed")
        return json_answer(res, Json{{"detail", "no finished pack"}}, 404);
      zip = it->second.zip;
      // Counts accepted requests, not finished transfers: a download that is cut off, or answered
      // with the HTML page below, is included.
      ++s.stats.downloads;
      ++s.order_stats[req.matches[1]].downloads;
      if (fault == "truncate" || fault == "drop") ++s.stats.cut_downloads;
      oversize = s.faults.oversize_bytes;
      drip = s.faults.drip_ms;
    }
    if (fault == "html") return res.set_content("<html><body>Gateway error</body></html>", "text/html");
    std::string bytes = read_file(zip);
    // This becomes the announced length. For "truncate" and "drop" it stays the real size, so the
    // client can tell that the body ended early.
    long long size = static_cast<long long>(bytes.size());
    if (fault == "oversize") size = oversize;
    const bool truncate = fault == "truncate", drop = fault == "drop";
    auto shared = std::make_shared<std::string>(std::move(bytes));
    res.set_content_provider(
        static_cast<std::size_t>(size), "application/zip",
        [shared, size, drip, truncate, drop](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // Returning false breaks off the transfer. "drop" stops before the first body byte.
          // "truncate" stops at the first chunk that starts in the second half: of 200000 bytes,
          // the chunks at 0 and 65536 go out and the one at 131072 does not.
          if (drop || (truncate && offset >= static_cast<std::size_t>(size) / 2)) return false;
          if (drip) std::this_thread::sleep_for(std::chrono::milliseconds(drip));
          // Past the real pack, an oversized answer is padded with filler bytes.
          std::string chunk(std::min<std::size_t>(length, 65536), 'x');
          // With a pack of 100000 bytes, the full chunk at offset 65536 takes the last 34464 real
          // bytes and keeps 31072 filler bytes.
          if (offset < shared->size())
            shared->copy(chunk.data(), std::min(chunk.size(), shared->size() - offset), offset);
          sink.write(chunk.data(), chunk.size());
          return true;
        });
  });
}

void gemini_routes(httplib::Server& server, State& s) {
  server.Get(R"(/v1beta/models/([A-Za-z0-9._-]+))", [&](const httplib::Request& req, httplib::Response& res) {
    // Faults come first here, so a metadata request answered by one is not counted, unlike a
    // generation request.
    if (apply_faults(s, req, res)) return;
    std::lock_guard lock(s.mutex);
    ++s.stats.metadata_calls;
    if (!s.gemini_keys.count(req.get_header_value("x-goog-api-key")))
      return json_answer(res, Json{{"error", Json{{"code", 403}, {"message", "key refused"}}}}, 403);
    json_answer(res,
                Json{{"name", "models/" + std::string(req.matches[1])}, {"displayName", "substitute image model"}});
  });
  server.Post(R"(/v1beta/models/([A-Za-z0-9._-]+):generateContent)", [&](const httplib::Request& req,
                                                                         httplib::Response& res) {
    {
      // This block ends before apply_faults, which locks the same mutex and may sleep; holding the
      // lock across that call would deadlock.
      std::lock_guard lock(s.mutex);
      ++s.stats.generate_calls;  // billable whatever the answer
      ++s.generate_by_key[sha256_hex(req.get_header_value("x-goog-api-key")).substr(0, 16)];
    }
    std::string fault;
    if (apply_faults(s, req, res, &fault)) return;
    if (!s.gemini_keys.count(req.get_header_value("x-goog-api-key")))
      return json_answer(res, Json{{"error", Json{{"code", 403}, {"message", "key refused"}}}}, 403);
    std::string prompt;
    try {
      // Only the text of the first part of the first content is used. A missing member or a wrong
      // type throws, and the request is answered with 400.
      prompt = parse_json(req.body, "request").at("contents").at(0).at("parts").at(0).at("text").get<std::string>();
    } catch (const std::exception&) {
      return json_answer(res, Json{{"error", Json{{"code", 400}, {"message", "bad request"}}}}, 400);
    }
    if (fault == "html") return res.set_content("<html>quota page</html>", "text/html");
    std::string data = base64_encode(backdrop_png(prompt, 1024));
    // The JSON stays well formed and only the image inside it is damaged: 4000 characters become
    // 2001, which is no longer a multiple of four.
    if (fault == "truncate") data.resize(data.size() / 2 + 1);
    // The text part comes before the image, so a client has to search the parts for inlineData and
    // cannot simply take the first.
    const Json answer{
        {"candidates",
         Json::array({Json{{"content", Json{{"parts", Json::array({Json{{"text", "Here is the scene."}},
                                                                   Json{{"inlineData", Json{{"mimeType", "image/png"},
                                                                                            {"data", data}}}}})}}}}})}};
    json_answer(res, answer);
  });
}

void control_routes(httplib::Server& server, State& s) {
  server.Get("/__stats", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.remote_addr != "127.0.0.1") return json_answer(res, Json{{"detail", "loopback only"}}, 403);
    std::lock_guard lock(s.mutex);
    Json credits = Json::object();
    // Credits still left, for each configured order. The counters below list only orders that have
    // made a counted call.
    for (const auto& [id, order] : s.orders) credits[id] = order.credits;
    Json orders = Json::object();
    for (const auto& [id, o] : s.order_stats)
      orders[id] = Json{{"uploads", o.uploads},
                        {"submissions", o.submissions},
                        {"credits_reserved", o.credits_reserved},
                        {"downloads", o.downloads}};
    Json by_key = Json::object();
    for (const auto& [digest, n] : s.generate_by_key) by_key[digest] = n;
    json_answer(res, Json{{"orders", orders},
                          {"generate_by_key", by_key},
                          {"credits_reserved", s.stats.credits_reserved},
                          {"submissions", s.stats.submissions},
                          {"generate_calls", s.stats.generate_calls},
                          {"metadata_calls", s.stats.metadata_calls},
                          {"uploads", s.stats.uploads},
                          {"downloads", s.stats.downloads},
                          {"cut_downloads", s.stats.cut_downloads},
                          {"credits", credits}});
  });
  server.Post("/__faults", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.remote_addr != "127.0.0.1") return json_answer(res, Json{{"detail", "loopback only"}}, 403);
    Json f;
    try {
      // An empty body counts as an empty object, which resets every fault to its default.
      f = parse_json(req.body.empty() ? "{}" : req.body, "faults");
    } catch (const std::exception& e) {
      return json_answer(res, Json{{"detail", e.what()}}, 422);
    }
    std::lock_guard lock(s.mutex);
    // Built from the defaults, not from the current switches, so each request replaces the whole
    // set: sending only drip_ms also ends an earlier status fault.
    Faults faults;
    faults.status = f.value("status", 0);
    // A status given without a count applies to one request.
    faults.status_count = f.value("count", faults.status ? 1 : 0);
    faults.path = f.value("path", "");
    faults.location = f.value("location", "");
    faults.delay_headers_ms = f.value("delay_headers_ms", 0);
    faults.drip_ms = f.value("drip_ms", 0);
    faults.drip_bytes = f.value("drip_bytes", 16);
    faults.body = f.value("body", "");
    faults.oversize_bytes = f.value("oversize_bytes", 0LL);
    faults.fail_jobs = f.value("fail_jobs", false);
    faults.faults_left = f.value("times", 0);
    // Assigned only after every member has been read, so a value of the wrong type throws and
    // leaves the old switches in place.
    s.faults = faults;
    // Not one of the fault switches: it keeps its value when a later request leaves it out.
    if (f.contains("job_ms")) s.job_ms = f.at("job_ms").get<int>();
    json_answer(res, Json{{"ok", true}});
  });
  server.Get("/models/u2netp.onnx", [&](const httplib::Request&, httplib::Response& res) {
    if (!s.model) return json_answer(res, Json{{"detail", "no model configured"}}, 404);
    res.set_content(read_file(*s.model), "application/octet-stream");
  });
}

}  // namespace

// The state is declared outside the try block, so it outlives the server created inside, whose
// handlers refer to it.
int main(int argc, char** argv) {
  State s;
  int port = 8443;
  std::string ca_out;
  std::string order_id, token;
  long long credits = 10;
  bool available = true;
  std::string orders_file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i on to the option's value, so the loop does not read that value as an option. An
    // option at the end without its value ends the program with status 2.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n%s", a.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port")
      port = std::stoi(value());
    else if (a == "--write-ca")
      ca_out = value();
    else if (a == "--state")
      s.dir = value();
    else if (a == "--order")
      order_id = value();
    else if (a == "--token")
      token = value();
    else if (a == "--credits")
      credits = std::stoll(value());
    else if (a == "--unavailable")
      available = false;
    else if (a == "--orders")
      orders_file = value();
    else if (a == "--gemini-key")
      s.gemini_keys.insert(value());
    else if (a == "--model")
      s.model = value();
    else if (a == "--job-ms")
      s.job_ms = std::stoi(value());
    else {
      std::fprintf(stderr, "%s", kUsage);
      return a == "--help" ? 0 : 2;
    }
  }
  try {
    if (s.dir.empty()) s.dir = fs::temp_directory_path() / ("pictora-devserver-" + random_hex(4));
    ensure_dir(s.dir);
    // Orders from the file are added afterwards, so an entry with the same ID replaces the one
    // given by flags.
    if (!order_id.empty()) s.orders[order_id] = Order{token, credits, available};
    if (!orders_file.empty())
      for (const Json& o : read_json(orders_file))
        s.orders[o.at("id").get<std::string>()] =
            Order{o.at("token").get<std::string>(), o.value("credits", 10LL), o.value("available", true)};

    devserver::Credentials creds = devserver::make_credentials();
    // Written before the listening line is printed, so a script that waits for that line can
    // already read the CA file.
    if (!ca_out.empty()) write_file(ca_out, devserver::pem(creds.ca_cert.get()));
    httplib::SSLServer server(creds.server_cert.get(), creds.server_key.get());
    if (!server.is_valid()) throw std::runtime_error("cannot start TLS");
    server.set_read_timeout(30, 0);
    server.set_write_timeout(30, 0);
    cloud_routes(server, s);
    // One handler for all routes; drip_json_answer picks out the order service by its path prefix.
    server.set_post_routing_handler(
        [&s](const httplib::Request& req, httplib::Response& res) { drip_json_answer(s, req, res); });
    gemini_routes(server, s);
    control_routes(server, s);
    // Both ways yield the actual port, or a value that fails the test below when binding did not
    // work.
    const int bound =
        port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    std::printf("listening on https://127.0.0.1:%d\n", bound);
    // Stdout is usually buffered when it goes to a pipe, and the next call blocks, so without the
    // flush a waiting script might not see the port.
    std::fflush(stdout);
    server.listen_after_bind();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pictora-devserver: %s\n", e.what());
    return 1;
  }
  // Destroying a thread that has not been joined ends the program abnormally, and running renders
  // still use the state.
  for (std::thread& t : s.workers) t.join();
  return 0;
}
