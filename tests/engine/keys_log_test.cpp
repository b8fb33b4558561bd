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

}  // namespace
}  // namespace pictora
