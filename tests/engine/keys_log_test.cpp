// A peer that echoes the request's key header in an answer that is not JSON (a captive portal,
// a proxy's page, a broken or hostile service): the task stops for the seller's attention and
// the log says where the answer broke, but no line of it holds either key.
#include <gtest/gtest.h>

#include <cctype>

#include "core/utils/files.h"
#include "core/utils/logger.h"
#include "engine/cloud.h"
#include "engine/errors.h"
#include "engine/ledger.h"
#include "engine/stop_flag.h"
#include "image/encode.h"
#include "image/gemini.h"
#include "support/briefs.h"
#include "support/devserver.h"
#include "support/samples.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

using test::ScriptedServer;

// The named header's value as the client sent it.
std::string header_value(const std::string& head, const std::string& name) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  const std::size_t start = head.find_first_not_of(' ', at + name.size() + 3);
  return head.substr(start, head.find("\r\n", start) - start);
}

// The request's headers echoed in a JSON text cut short inside a string: the reader stops at
// the end of the key, and its own message would quote the whole string.
ScriptedServer::Reply echo(const ScriptedServer::Request& r, const std::string& header) {
  return ScriptedServer::answer(200, R"({"error": {"echo": ")" + header + ": " + header_value(r.head, header));
}

// A service that hands the order's key back as the ID of what it was sent: the upload's file ID
// or the submission's job ID, both of which the client would keep.
ScriptedServer::Reply echo_as_id(const ScriptedServer::Request& r, bool as_job_id) {
  const std::string key = header_value(r.head, "x-order-token");
  if (r.method == "GET") return ScriptedServer::answer(200, R"({"jobs": []})");
  if (r.path.ends_with("/files"))
    return ScriptedServer::answer(200, R"({"files": [{"id": ")" + (as_job_id ? "F-1" : key) + "\"}]}");
  return ScriptedServer::answer(200, R"({"job_id": ")" + key + "\"}");
}

struct EchoCase {
  Mode mode;
  std::string key;
  std::string header;
};

TEST(KeysInTheLog, AnAnswerEchoingTheKeyHeaderLeavesNoKeyInTheLogFile) {
  test::TempDir dir;
  const fs::path log_file = dir / "logs" / "pictora.log";
  Logger& log = setup_logger(build::LOGGER_NAME, log_file);
  // Only the process's first set-up attaches a file; ctest runs each test in a process of its own.
  if (!fs::exists(log_file)) GTEST_SKIP() << "the process's logger was set up before this test";
  const fs::path photo = dir / "photo.png";
  write_file(photo, encode_png(test::self_test_sample()));
  const Ledger ledger(dir / "state");
  const EchoCase cases[] = {
      {Mode::Cloud, "order-key-7f3a9c2e51d8b406", "x-order-token"},
      {Mode::Byok, "AIzaSyEchoedGeminiKey_0123456789abcde", "x-goog-api-key"},
  };
  for (const EchoCase& c : cases) {
    SCOPED_TRACE(c.header);
    std::string answer;
    ScriptedServer server([&](const ScriptedServer::Request& r, int) {
      ScriptedServer::Reply reply = echo(r, c.header);
      answer = reply.bytes.substr(reply.bytes.find("\r\n\r\n") + 4);
      return reply;
    });
    CloudOptions cloud;
    cloud.origin = server.origin();
    GeminiOptions gemini;
    gemini.origin = server.origin();
    const std::string id = ledger.add(c.mode, photo, test::valid_typed_brief(), dir / "exports",
                                      c.mode == Mode::Cloud ? "PT-TEST-0001" : "");
    StopFlag stop;
    ledger.run(id, Secret{c.key}, stop,
               {.cloud = [&](const OrderId& order, const Secret& secret) -> std::unique_ptr<CloudClient> {
                  return std::make_unique<Cloud>(order, secret, nullptr, cloud);
                },
                .background =
                    [&](const Brief& brief, const Secret& key, const std::string&) {
                      return generate_background(brief, key.value, std::nullopt, gemini);
                    }});
    ASSERT_NE(answer.find(c.key), std::string::npos) << "the peer echoed no key";
    EXPECT_EQ(ledger.get(id).status, Status::Attention);
    EXPECT_EQ(ledger.get(id).note, PUBLIC_ERROR_TEXT);
    // A failure text that quoted the answer whole would still show the mask in its place.
    log.error("task " + id + " answer: " + answer);
    const std::string logged = read_file(log_file);
    EXPECT_NE(logged.find("task " + id + ": "), std::string::npos) << logged;
    EXPECT_NE(logged.find(std::string(LOG_MASK)), std::string::npos) << logged;
    EXPECT_EQ(logged.find(c.key), std::string::npos) << logged;
  }
}

// Every kind of failure a batch meets on the way, in both modes: refusals, pages where answers
// belong, answers and packs that break off, stalls past the read time-out, and a peer echoing
// the key header. After the batch and its resume, no file the run wrote holds either key: the
// log, the ledger, every task's folder and what a broken download left in it.
TEST(KeysInTheLog, ABatchWithFaultsInBothModesLeavesNoKeyInAnyFileItWrote) {
  test::TempDir dir;
  const fs::path log_file = dir / "logs" / "pictora.log";
  setup_logger(build::LOGGER_NAME, log_file);
  if (!fs::exists(log_file)) GTEST_SKIP() << "the process's logger was set up before this test";
  const fs::path photo = dir / "photo.png";
  write_file(photo, encode_png(test::self_test_sample()));
  const Ledger ledger(dir / "state");
  test::DevServer service;
  enum class Echo { None, InBrokenAnswer, AsFileId, AsJobId };
  Echo echo_kind = Echo::None;
  int echoed_submissions = 0;  // each one a credit spent
  ScriptedServer echoing([&](const ScriptedServer::Request& r, int) {
    echoed_submissions += echo_kind == Echo::AsJobId && r.method == "POST" && r.path.ends_with("/image-jobs");
    if (echo_kind == Echo::InBrokenAnswer)
      return echo(r, r.path.starts_with("/ecommerce-api/") ? "x-order-token" : "x-goog-api-key");
    return echo_as_id(r, echo_kind == Echo::AsJobId);
  });

  struct FaultCase {
    const char* name;
    Mode mode;
    Json fault;  // the service's fault switches for the task's first run
    Echo echo = Echo::None;
  };
  const std::string pack = "/files/product-image-pack.zip";
  const FaultCase cases[] = {
      {"pack cut halfway", Mode::Cloud, {{"body", "truncate"}, {"path", pack}}},
      {"pack as a page", Mode::Cloud, {{"body", "html"}, {"path", pack}}},
      {"pack dropped after its head", Mode::Cloud, {{"body", "drop"}, {"path", pack}}},
      {"upload refused", Mode::Cloud, {{"status", 500}, {"path", "/files"}}},
      {"submission over quota", Mode::Cloud, {{"status", 429}, {"path", "/image-jobs"}}},
      {"order answers as pages", Mode::Cloud, {{"body", "html"}, {"path", "/image-jobs"}}},
      {"upload stalled", Mode::Cloud, {{"delay_headers_ms", 2000}, {"path", "/files"}}},
      {"key header echoed", Mode::Cloud, Json::object(), Echo::InBrokenAnswer},
      {"key handed back as the file ID", Mode::Cloud, Json::object(), Echo::AsFileId},
      {"key handed back as the job ID", Mode::Cloud, Json::object(), Echo::AsJobId},
      {"image request failed", Mode::Byok, {{"status", 500}}},
      {"image quota", Mode::Byok, {{"status", 429}}},
      {"image answer as a page", Mode::Byok, {{"body", "html"}}},
      {"image answer cut", Mode::Byok, {{"body", "truncate"}}},
      {"image request stalled", Mode::Byok, {{"delay_headers_ms", 3000}}},
      {"key header echoed", Mode::Byok, Json::object(), Echo::InBrokenAnswer},
  };
  std::string origin;
  const RunDeps deps{.cloud = [&](const OrderId& order, const Secret& secret) -> std::unique_ptr<CloudClient> {
                       CloudOptions options;
                       options.origin = origin;
                       options.ca_file = service.ca_file();
                       options.read_timeout_s = 1;
                       return std::make_unique<Cloud>(order, secret, nullptr, options);
                     },
                     .background =
                         [&](const Brief& brief, const Secret& key, const std::string& model) {
                           GeminiOptions options;
                           options.origin = origin;
                           options.ca_file = service.ca_file();
                           options.generate_read_timeout_s = 2;
                           return generate_background(brief, key.value, model, options);
                         },
                     .timing = PollTiming{20, 0.05}};
  const auto run = [&](const FaultCase& c, const std::string& id) {
    echo_kind = c.echo;
    origin = c.echo != Echo::None ? echoing.origin() : service.origin();
    StopFlag stop;
    ledger.run(id, Secret{c.mode == Mode::Cloud ? test::kToken : test::kGeminiKey}, stop, deps);
  };

  std::vector<std::string> ids;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    ids.push_back(ledger.add(c.mode, photo, test::valid_typed_brief(), dir / "exports",
                             c.mode == Mode::Cloud ? test::kOrder : ""));
    service.faults(c.fault);
    run(c, ids.back());
    EXPECT_EQ(ledger.get(ids.back()).status, Status::Attention);
  }
  service.faults(Json::object());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    run(cases[i], ids[i]);
    EXPECT_EQ(ledger.get(ids[i]).status, cases[i].echo != Echo::None ? Status::Attention : Status::Completed);
  }

  // The job whose ID held the key was paid for once: its resume never submits again.
  EXPECT_EQ(echoed_submissions, 1);
  EXPECT_NE(read_file(log_file).find(": download failed: "), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = read_file(entry.path());
    for (const std::string key : {test::kToken, test::kGeminiKey})
      EXPECT_EQ(bytes.find(key), std::string::npos) << entry.path() << " holds a key";
  }
}

}  // namespace
}  // namespace pictora
