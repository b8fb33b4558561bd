/*
 * Checks what the cloud client sends, what it stores and which text a user gets when a request
 * fails. Two kinds of peer answer it: a development service shared by a suite, which can be told
 * to spoil its answers, and a scripted raw peer that can break off, stall or hang up. Failures are
 * turned into plain strings, so a test compares one text whether the call succeeded, was refused
 * or broke down. Tests that spoil answers make their jobs and good downloads first, because a
 * fault set earlier could hit the preparation instead of the call under test.
 */
#include "engine/cloud.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <type_traits>

#include "core/utils/files.h"
#include "core/utils/zip.h"
#include "engine/runner.h"
#include "image/encode.h"
#include "support/briefs.h"
#include "support/devserver.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

using test::kOrder;
using test::kToken;

// Gives "ok" when nothing was thrown, the bare message for a UserError, and "internal: " plus the
// message for other standard exceptions. The UserError handler has to stand first, or the general
// one could take its place and add the prefix to a text meant for the user.
std::string user_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const UserError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("internal: ") + e.what();
  }
  return "ok";
}

const std::string kInterrupted =
    "Cloud connection interrupted; resume the same task, not a new one / 云端连接中断，请继续原任务。";
// Shared by refusals without a text of their own, such as 422 and the redirects below.
const std::string kRejected = "Cloud request rejected / 云端请求未通过，请检查输入。";

TEST(CloudConstruction, ChecksTheOrderIdFormAndTheKeyWithoutARequest) {
  const std::string bad_order = "Enter a valid image-pack order ID / 请输入商品图套餐订单号。";
  // The cases bracket the length after "PT-": 5 characters are refused and 6 accepted, 60 accepted
  // and 61 refused. Hyphens count as characters there, lower-case prefixes and underscores are
  // refused, and surrounding spaces are not trimmed, unlike those of the key.
  const std::pair<std::string, bool> orders[] = {
      {"PT-" + std::string(5, 'A'), false},
      {"PT-" + std::string(6, 'A'), true},
      {"PT-" + std::string(60, '9'), true},
      {"PT-" + std::string(61, 'a'), false},
      {"pt-ABCDEF", false},
      {"PT-ABC_DEF", false},
      {" PT-ABCDEF", false},
      {"PT-ABCDEF ", false},
      {"PT-AB-CD-EF", true},
  };
  // A loopback port where no service is expected. A constructor that tried to connect would fail
  // with the interruption text instead of giving the results expected here.
  CloudOptions closed;
  closed.origin = "https://127.0.0.1:9";
  for (const auto& [order, ok] : orders)
    EXPECT_EQ(user_text([&] { Cloud(OrderId{order}, Secret{"k"}, nullptr, closed); }), ok ? "ok" : bad_order) << order;
  // The key is trimmed before it is tested, so one made only of blanks counts as missing.
  EXPECT_EQ(user_text([&] { Cloud(OrderId{"PT-ABCDEF"}, Secret{" \t "}, nullptr, closed); }),
            "Order access key required / 请输入订单访问密钥。");
}

// An order ID and a key are both text; as types they cannot change places, nor a bare text
// pass for either.
TEST(OrderIdAndSecret, CannotBeSwappedOrGivenAsBareText) {
  // These are checked at compile time: a constructor that began to accept swapped or bare
  // arguments would stop the build, not merely fail a test at run time.
  static_assert(std::is_constructible_v<Cloud, OrderId, Secret>);
  static_assert(!std::is_constructible_v<Cloud, Secret, OrderId>);
  static_assert(!std::is_constructible_v<Cloud, std::string, std::string>);
  static_assert(std::is_invocable_v<CloudFactory, OrderId, Secret>);
  static_assert(!std::is_invocable_v<CloudFactory, Secret, OrderId>);
  // Without an implicit conversion a caller has to write OrderId{...} or Secret{...}, which makes
  // the role of each text visible at the call.
  static_assert(!std::is_convertible_v<std::string, Secret> && !std::is_convertible_v<std::string, OrderId>);
}

TEST(ServerJobId, AcceptsOnlyTheLowercaseHexForm) {
  // The form is "IMG-" and exactly 24 lower-case hex digits; the next three cases are wrong in
  // case, one digit short and one digit long.
  EXPECT_TRUE(valid_server_job_id("IMG-" + std::string(24, 'a')));
  EXPECT_FALSE(valid_server_job_id("IMG-" + std::string(24, 'A')));
  EXPECT_FALSE(valid_server_job_id("IMG-" + std::string(23, 'a')));
  EXPECT_FALSE(valid_server_job_id("IMG-" + std::string(25, 'a')));
  // "../../" is 6 characters and 18 more follow, so the length of 24 is right and only the
  // character test can refuse this path.
  EXPECT_FALSE(valid_server_job_id("IMG-../../" + std::string(18, 'a')));
}

// One service runs for the whole suite, so its jobs and credits pile up from test to test. Tests
// therefore use request keys of their own, look for their own job in a list and compare counters
// by difference, not by absolute value.
class CloudService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new test::DevServer(); }
  static void TearDownTestSuite() { delete server; }
  // Runs after a failed assertion too, so a fault left set by one test cannot spoil the answers of
  // the next.
  void TearDown() override { server->faults(Json::object()); }

  CloudOptions options() const {
    CloudOptions o;
    o.origin = server->origin();
    o.ca_file = server->ca_file();
    return o;
  }
  // Each call builds a new client, so nothing held by an earlier one, such as an open connection,
  // carries over. Tests that need several requests from one client keep it in a variable.
  Cloud client(const std::string& token = kToken) const {
    return Cloud(OrderId{kOrder}, Secret{token}, nullptr, options());
  }

  // Uploads, submits and waits for completion; returns the server job ID.
  std::string finished_job(const std::string& request_key) {
    write_file(dir / "photo.png", encode_png(Image(60, 80, Rgba{30, 90, 160, 255})));
    Cloud c = client();
    Json payload = test::valid_brief();
    // The upload must come first, since the submission refers to the photo by the ID it returned.
    payload["source_id"] = c.upload(dir / "photo.png");
    payload["request_key"] = request_key;
    const std::string job = c.submit(payload);
    // At most 200 polls with 25 ms between them: about 5 seconds plus the time of the requests.
    for (int i = 0; i < 200; ++i) {
      const Json status = c.status();
      // The list may also hold jobs of earlier tests, so a completed entry counts only if its ID
      // is the one just submitted.
      for (const Json& j : status["jobs"])
        if (j["id"] == job && j["status"] == "completed") return job;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The last status goes into the message, so a failed run shows the state in which the job got
    // stuck.
    throw std::runtime_error("job did not complete: " + c.status().dump());
  }

  static test::DevServer* server;
  test::TempDir dir;
};
test::DevServer* CloudService::server = nullptr;

TEST_F(CloudService, StatusListsJobsAndCredits) {
  const Json status = client().status();
  EXPECT_TRUE(status["jobs"].is_array());
  EXPECT_TRUE(status["credits"].contains("remaining"));
  // A wrong key gets the same text as a 404 in the next test: the user is told to check both the
  // order ID and the key, not which of them was wrong.
  EXPECT_EQ(user_text([&] { client("wrong").status(); }), "Check order ID and access key / 请检查订单号和访问密钥。");
  EXPECT_EQ(client(std::string("  ") + kToken + "\n").status()["available"], true);  // the key is trimmed
}

TEST_F(CloudService, RefusalsGetTheirOwnTexts) {
  // The status alone picks the text. 500 and 502 share one and 503 has its own, but all three tell
  // the user to resume the task, since a new one could be paid for again.
  const std::pair<int, std::string> cases[] = {
      {402, "Payment or credits required / 请支付套餐或补充额度。"},
      {403, "Order inactive, expired or wrong plan / 订单未激活、已过期或套餐不符。"},
      {404, "Check order ID and access key / 请检查订单号和访问密钥。"},
      {429,
       "Rate limit or quota of the service reached; wait a few minutes, then Resume this task / "
       "达到服务的速率或配额上限；请等几分钟后继续此任务。"},
      {503,
       "Service temporarily unavailable; nothing was charged twice. Resume this task later / "
       "服务暂不可用，未重复扣费；请稍后继续此任务。"},
      // A failure of the service never blames the seller's input.
      {500,
       "Service error; nothing was charged twice. Resume this task later / 服务出错，未重复扣费；请稍后继续此任务。"},
      {502,
       "Service error; nothing was charged twice. Resume this task later / 服务出错，未重复扣费；请稍后继续此任务。"},
      {422, kRejected},
      {302, kRejected},  // not followed
      {301, kRejected},
  };
  for (const auto& [status, text] : cases) {
    server->faults(Json{{"status", status}});
    EXPECT_EQ(user_text([&] { client().status(); }), text) << status;
  }
}

TEST_F(CloudService, TransportFailuresBeforeTheAnswerAreInterruptions) {
  CloudOptions untrusted = options();
  untrusted.ca_file = "";  // the system store does not know the throwaway CA
  EXPECT_EQ(user_text([&] { Cloud(OrderId{kOrder}, Secret{kToken}, nullptr, untrusted).status(); }), kInterrupted);
  CloudOptions closed = options();
  closed.origin = "https://127.0.0.1:9";
  EXPECT_EQ(user_text([&] { Cloud(OrderId{kOrder}, Secret{kToken}, nullptr, closed).status(); }), kInterrupted);
  // The headers come after 1.5 seconds and the client waits 0.3, so the read timeout ends the
  // request before any answer has arrived.
  CloudOptions impatient = options();
  impatient.read_timeout_s = 0.3;
  server->faults(Json{{"delay_headers_ms", 1500}});
  EXPECT_EQ(user_text([&] { Cloud(OrderId{kOrder}, Secret{kToken}, nullptr, impatient).status(); }), kInterrupted);
}

TEST_F(CloudService, AnswersOfTheWrongShapeAreInternalFailures) {
  // With times set to 1 the fault is spent on the next request, and each check sets its own. These
  // answers arrive whole but cannot be used, so they are no interruption and carry no user text;
  // the runner shows its general error text for them.
  server->faults(Json{{"body", "html"}, {"times", 1}});
  EXPECT_TRUE(user_text([&] { client().status(); }).starts_with("internal:"));
  server->faults(Json{{"body", "wrongshape"}, {"times", 1}});
  EXPECT_TRUE(user_text([&] { client().status(); }).starts_with("internal:"));
  write_file(dir / "photo.png", encode_png(Image(10, 10, WHITE)));
  server->faults(Json{{"body", "wrongshape"}, {"times", 1}});
  EXPECT_TRUE(user_text([&] { client().upload(dir / "photo.png"); }).starts_with("internal:"));
}

TEST_F(CloudService, SubmittingTheSameRequestKeyTwiceReservesOneCredit) {
  // Taken before the submissions because the service also counts the credits of other tests.
  const long long before = server->stats()["credits_reserved"].get<long long>();
  write_file(dir / "photo.png", encode_png(Image(30, 30, WHITE)));
  Cloud c = client();
  Json payload = test::valid_brief();
  payload["source_id"] = c.upload(dir / "photo.png");
  payload["request_key"] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  const std::string first = c.submit(payload);
  // The second submission must return the first job's ID rather than an error, because a resumed
  // task repeats its submission with the same key and needs that ID to go on.
  EXPECT_EQ(c.submit(payload), first);
  EXPECT_EQ(server->stats()["credits_reserved"].get<long long>(), before + 1);
}

TEST_F(CloudService, FinishedJobDownloadsAsARealPack) {
  const std::string job = finished_job("b0000000000000000000000000000001");
  // The nested folder does not exist yet, so the download has to create both levels.
  const fs::path zip = client().download(job, dir / "new/folder");
  EXPECT_EQ(zip, dir / "new/folder/product-image-pack.zip");
  const std::vector<std::string> names = zip_names(zip);
  // The order of entries is part of the check: the cutout comes first and the manifest closes the
  // pack of 21 files.
  EXPECT_EQ(names.front(), "product-cutout.png");
  EXPECT_EQ(names.back(), "manifest.json");
  EXPECT_EQ(names.size(), 21u);
  // The body is collected in the .part file, and only a pack that passed the checks takes the
  // final name, so no partial file may remain after a success.
  EXPECT_FALSE(fs::exists(dir / "new/folder/product-image-pack.part"));
}

TEST_F(CloudService, DownloadRefusesMalformedJobIdsWithoutARequest) {
  CloudOptions closed = options();
  // A request to this origin would fail with another text, so getting the ID message shows that
  // the form is checked before anything is sent.
  closed.origin = "https://127.0.0.1:9";
  Cloud c(OrderId{kOrder}, Secret{kToken}, nullptr, closed);
  for (const std::string& id : {"IMG-" + std::string(24, 'A'), "IMG-" + std::string(23, 'a'), std::string("../etc")})
    EXPECT_EQ(user_text([&] { c.download(id, dir / "out"); }), "Invalid server job ID.") << id;
  // The check also precedes the creation of the target folder.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(CloudService, BrokenBodiesNeverBecomeTheTarget) {
  const std::string job = finished_job("c0000000000000000000000000000001");
  Cloud c = client();
  // A good pack is put in place first, so that each broken download below has something it could
  // wrongly replace.
  c.download(job, dir.path());
  const std::string good = read_file(dir / "product-image-pack.zip");

  server->faults(Json{{"body", "html"}, {"times", 1}});
  // The HTML page arrives complete, so only the archive test can refuse it. What came stays in the
  // .part file, as the next check shows, and does not touch the pack.
  EXPECT_EQ(user_text([&] { c.download(job, dir.path()); }), "Invalid archive returned; use Resume to download again.");
  EXPECT_TRUE(read_file(dir / "product-image-pack.part").starts_with("<html>"));

  server->faults(Json{{"body", "truncate"}, {"times", 1}});
  // A body that breaks off during a download is an internal failure, whereas the same break in a
  // status, upload or submit answer is reported as an interruption.
  EXPECT_TRUE(user_text([&] { c.download(job, dir.path()); }).starts_with("internal:"));
  server->faults(Json{{"body", "drop"}, {"times", 1}});
  // Only the failure itself is required here, not a particular text.
  EXPECT_NE(user_text([&] { c.download(job, dir.path()); }), "ok");

  CloudOptions impatient = options();
  impatient.read_timeout_s = 0.3;
  // The gap of 1.5 seconds between pieces exceeds the read timeout of 0.3, so the download ends in
  // the middle of the body.
  server->faults(Json{{"drip_ms", 1500}});
  EXPECT_TRUE(user_text([&] {
                Cloud(OrderId{kOrder}, Secret{kToken}, nullptr, impatient).download(job, dir.path());
              }).starts_with("internal:"));
  // The drip fault was set without a count and would still apply to the last download, so it is
  // cleared first.
  server->faults(Json::object());

  // After all four failures the pack must still be the first one, byte for byte.
  EXPECT_EQ(read_file(dir / "product-image-pack.zip"), good);
  c.download(job, dir.path());  // downloading again replaces the partial file
  EXPECT_FALSE(fs::exists(dir / "product-image-pack.part"));
}

TEST_F(CloudService, TricklingAnswersEndAtTheRateFloor) {
  const std::string job = finished_job("e0000000000000000000000000000001");
  CloudOptions strict = options();
  strict.read_timeout_s = 5;  // never silent that long: only the rate floor can end these
  strict.rate_floor = {.bytes_per_s = 4096, .window_s = 0.5};
  Cloud c(OrderId{kOrder}, Secret{kToken}, nullptr, strict);
  // 8 bytes every 50 ms is 160 bytes a second, or about 80 in a window of half a second where the
  // floor asks for 2048. The path confines the fault to the status request.
  server->faults(Json{{"drip_ms", 50}, {"drip_bytes", 8}, {"path", "/image-jobs"}});
  EXPECT_EQ(user_text([&] { c.status(); }), kInterrupted);
  // The floor is now 1 MiB a second, well above the 160 KiB a second that the next fault lets
  // through. The changed options go to a newly built client.
  strict.rate_floor = {.bytes_per_s = 1 << 20, .window_s = 0.5};
  server->faults(Json{{"drip_ms", 400}, {"path", "/files/"}});  // 64 KiB at a time: 160 KiB/s
  EXPECT_TRUE(user_text([&] {
                Cloud(OrderId{kOrder}, Secret{kToken}, nullptr, strict).download(job, dir.path());
              }).starts_with("internal:"));
  // Slow but moving: a pack dripped above the floor arrives whole.
  strict.rate_floor = {.bytes_per_s = 64 * 1024, .window_s = 0.5};
  // 64 KiB every 20 ms is about 3,200 KiB a second, some fifty times the floor of 64 KiB, so the
  // drip alone must not end the download.
  server->faults(Json{{"drip_ms", 20}, {"path", "/files/"}});
  EXPECT_TRUE(is_zip_archive(Cloud(OrderId{kOrder}, Secret{kToken}, nullptr, strict).download(job, dir.path())));
}

TEST_F(CloudService, PackSizeLimitIsInclusive) {
  const std::string job = finished_job("d0000000000000000000000000000001");
  Cloud c = client();
  c.download(job, dir.path());
  const std::string good = read_file(dir / "product-image-pack.zip");

  // Exactly the limit passes the size test (the padded pack is then no archive).
  server->faults(Json{{"body", "oversize"}, {"oversize_bytes", MAX_PACK_BYTES}, {"times", 1}});
  // Getting the archive text and not the size text shows that a body of exactly MAX_PACK_BYTES is
  // let through to the archive test.
  EXPECT_EQ(user_text([&] { c.download(job, dir.path()); }), "Invalid archive returned; use Resume to download again.");
  EXPECT_EQ(fs::file_size(dir / "product-image-pack.part"), MAX_PACK_BYTES);

  server->faults(Json{{"body", "oversize"}, {"oversize_bytes", MAX_PACK_BYTES + 1}, {"times", 1}});
  EXPECT_EQ(user_text([&] { c.download(job, dir.path()); }), "Download exceeded safety size limit.");
  // The block that would cross the limit is not written, so the partial file never exceeds it. The
  // lower bound allows for one missing block of up to 64 KiB and shows that the download was
  // stopped at the limit, not refused from the start.
  EXPECT_LE(fs::file_size(dir / "product-image-pack.part"), MAX_PACK_BYTES);
  EXPECT_GE(fs::file_size(dir / "product-image-pack.part"), MAX_PACK_BYTES - 65536);
  EXPECT_EQ(read_file(dir / "product-image-pack.zip"), good);
}

// Faults only a raw peer can make: answers that break off, and connections that die.
CloudOptions scripted(const test::ScriptedServer& server) {
  // Half a second keeps the stall cases short, since each of them lasts until this timeout
  // expires.
  CloudOptions o;
  o.origin = server.origin();
  o.read_timeout_s = 0.5;
  return o;
}

TEST(CloudScripted, BillableRequestsAreNeverSentAgainOnADeadConnection) {
  test::TempDir dir;
  write_file(dir / "photo.png", encode_png(Image(10, 10, WHITE)));
  // The first request is answered on a connection that stays open; the billable one that
  // follows is read, and the connection closed without a word.
  const std::pair<std::string, std::function<void(Cloud&)>> billable[] = {
      {"/files", [&](Cloud& c) { c.upload(dir / "photo.png"); }},
      {"/image-jobs", [&](Cloud& c) { c.submit(test::valid_brief()); }},
  };
  for (const auto& [path, call] : billable) {
    SCOPED_TRACE(path);
    test::ScriptedServer server([&](const test::ScriptedServer::Request&, int index) {
      // Index 0 is the status request that opens the connection; whatever follows is read and
      // dropped without an answer.
      return index == 0 ? test::ScriptedServer::answer(200, R"({"jobs": []})") : test::ScriptedServer::hang_up();
    });
    Cloud c(OrderId{kOrder}, Secret{kToken}, nullptr, scripted(server));
    // Needed to get a connection that is already in use. HTTP clients commonly repeat a request
    // when a reused connection dies before any answer, and for an upload or a submission that
    // repeat could be paid for twice.
    c.status();
    EXPECT_EQ(user_text([&] { call(c); }), kInterrupted);
    // Two requests are the status and one billable call; a silent repeat would appear as a third.
    ASSERT_EQ(server.lines().size(), 2u);
    EXPECT_TRUE(server.lines()[1].ends_with(path));
  }
}

TEST(CloudScripted, AnswersThatBreakOffAreInterruptionsForStatusUploadAndSubmit) {
  test::TempDir dir;
  write_file(dir / "photo.png", encode_png(Image(10, 10, WHITE)));
  // One body holds the fields that all three operations read, so if it arrived whole each of them
  // would succeed, and the break alone causes the failure.
  const std::string body = R"({"jobs": [], "files": [{"id": "F"}], "job_id": "IMG-0123456789abcdef01234567"})";
  // The truncated replies announce the full length but bring only 10 bytes or none. The stall
  // cases leave the connection open, so the client cannot see an end and has to run into its read
  // timeout.
  const std::pair<const char*, test::ScriptedServer::Reply> faults[] = {
      {"truncated body", test::ScriptedServer::truncated(body.substr(0, 10), body.size())},
      {"close after the head", test::ScriptedServer::truncated("", body.size())},
      {"stall in the body", {test::ScriptedServer::truncated(body.substr(0, 10), body.size()).bytes, false}},
      {"stall before the head", {"", false}},
  };
  const std::pair<const char*, std::function<void(Cloud&)>> operations[] = {
      {"status", [](Cloud& c) { c.status(); }},
      {"upload", [&](Cloud& c) { c.upload(dir / "photo.png"); }},
      {"submit", [](Cloud& c) { c.submit(test::valid_brief()); }},
  };
  // Four faults times three operations give twelve cases, each with a peer and a client of its
  // own, so the request count below belongs to one call.
  for (const auto& [fault, reply] : faults)
    for (const auto& [operation, call] : operations) {
      SCOPED_TRACE(std::string(operation) + ", " + fault);
      test::ScriptedServer server([&](const test::ScriptedServer::Request&, int) { return reply; });
      Cloud c(OrderId{kOrder}, Secret{kToken}, nullptr, scripted(server));
      EXPECT_EQ(user_text([&] { call(c); }), kInterrupted);
      EXPECT_EQ(server.lines().size(), 1u);
    }
}

// The floor is a rate: over a window longer than a second, a window must bring the rate times
// its length. An answer dripped at about 1,000 bytes a second fails a floor of 1,500 and arrives
// whole over one of 500.
TEST(CloudScripted, TheRateFloorHoldsOverWindowsLongerThanASecond) {
  // 25 + 2950 + 2 = 2977 bytes, which take about 3 seconds at 100 bytes every 100 ms. The body has
  // to outlast the 2-second window, or the floor would not be tested on a full one.
  const std::string body = R"({"jobs": [], "padding": ")" + std::string(2950, 'x') + "\"}";
  // A window brings about 2,000 bytes. A floor of 1,500 asks for 1,500 x 2 = 3,000 and ends the
  // request; one of 500 asks for 1,000 and lets it finish. Comparing the window's bytes with the
  // bare rate would wrongly pass the first case.
  const std::pair<double, std::string> cases[] = {{1500, kInterrupted}, {500, "ok"}};
  for (const auto& [floor, expected] : cases) {
    SCOPED_TRACE(floor);
    test::ScriptedServer server([&](const test::ScriptedServer::Request&, int) {
      test::ScriptedServer::Reply reply = test::ScriptedServer::answer(200, body);
      reply.drip_ms = 100;
      reply.drip_bytes = 100;
      return reply;
    });
    CloudOptions options = scripted(server);
    options.read_timeout_s = 5;  // never silent that long: only the floor can end it
    options.rate_floor = {.bytes_per_s = floor, .window_s = 2};
    Cloud c(OrderId{kOrder}, Secret{kToken}, nullptr, options);
    EXPECT_EQ(user_text([&] { c.status(); }), expected);
  }
}

TEST(CloudScripted, UploadSendsThePhotoAsABarePartAndNeedsAReadableFile) {
  test::TempDir dir;
  const std::string photo = encode_png(Image(10, 10, WHITE));
  write_file(dir / "photo.png", photo);
  test::ScriptedServer server([](const test::ScriptedServer::Request&, int) {
    return test::ScriptedServer::answer(200, R"({"files": [{"id": "F-9"}]})");
  });
  Cloud c(OrderId{kOrder}, Secret{kToken}, nullptr, scripted(server));
  EXPECT_EQ(c.upload(dir / "photo.png"), "F-9");
  const test::ScriptedServer::Request sent = server.requests().at(0);
  EXPECT_NE(sent.head.find("Content-Type: multipart/form-data; boundary="), std::string::npos);
  // The blank line straight after the disposition means the part has no further headers; the data
  // of the photo begins there.
  const std::size_t part =
      sent.body.find("Content-Disposition: form-data; name=\"files\"; filename=\"photo.png\"\r\n\r\n");
  ASSERT_NE(part, std::string::npos);
  EXPECT_EQ(sent.body.find("Content-Type"), std::string::npos);  // no type of the client's own
  // The file's bytes must appear in the body unchanged, without any text encoding.
  EXPECT_NE(sent.body.find(photo), std::string::npos);

  // A photo that cannot be read is a file failure, and nothing is sent.
  const std::string missing = user_text([&] { c.upload(dir / "gone.png"); });
  EXPECT_TRUE(missing.starts_with("internal:")) << missing;
  // Still the one request of the successful upload: the file is read before anything goes out.
  EXPECT_EQ(server.lines().size(), 1u);
}

}  // namespace
}  // namespace pictora
