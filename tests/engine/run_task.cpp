// Helper for the crash test: runs one task against the development server and kills itself
// with SIGKILL at the named point, as a power cut or a killed process would.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "engine/cloud.h"
#include "engine/ledger.h"
#include "engine/stop_flag.h"
#include "image/gemini.h"

using namespace pictora;

namespace {

// Set once in main before the task starts. A name that matches no check lets the task run to its
// end.
std::string g_point;

// SIGKILL runs no exit handlers, so buffered output is flushed first or the messages printed so
// far would be lost. The abort keeps the promise not to return.
[[noreturn]] void die() {
  std::fflush(nullptr);
  ::raise(SIGKILL);
  std::abort();
}

// Kills from a detached thread while the caller goes on into a blocking call, which puts the cut
// inside that call. The delay is a race: a call that finishes sooner is cut later, or not at all.
void die_after(int ms) {
  std::thread([ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    die();
  }).detach();
}

// Passes each call to the real client and dies at the chosen point. After an upload or submit the
// service has already answered, but the ID never gets back to the ledger's run: the gap a resume
// must cope with.
class KillingCloud : public CloudClient {
 public:
  explicit KillingCloud(std::unique_ptr<Cloud> real) : real_(std::move(real)) {}
  std::string upload(const std::filesystem::path& photo) override {
    std::string id = real_->upload(photo);
    if (g_point == "after-upload") die();
    return id;
  }
  std::string submit(const Json& payload) override {
    std::string id = real_->submit(payload);
    if (g_point == "after-submit") die();
    return id;
  }
  Json status() override {
    Json answer = real_->status();
    if (g_point == "during-poll") die();
    return answer;
  }
  std::filesystem::path download(const std::string& job_id, const std::filesystem::path& folder) override {
    // The timer has to start before the download, since this thread is then busy in it.
    if (g_point == "during-download") die_after(150);
    return real_->download(job_id, folder);
  }

 private:
  std::unique_ptr<Cloud> real_;
};

}  // namespace

int main(int argc, char** argv) {
  // Seven counts the program name and the six arguments.
  if (argc != 7) {
    std::fprintf(stderr, "usage: run_task ROOT JOB_ID SECRET ORIGIN CA_FILE KILL_POINT\n");
    return 2;
  }
  const Ledger ledger(argv[1]);
  const std::string secret = argv[3];
  g_point = argv[6];
  CloudOptions cloud_options;
  cloud_options.origin = argv[4];
  cloud_options.ca_file = argv[5];
  GeminiOptions gemini;
  gemini.origin = argv[4];
  gemini.ca_file = argv[5];
  StopFlag stop;
  ledger.run(argv[2], Secret{secret}, stop,
             {.say = [](const std::string& m) { std::printf("%s\n", m.c_str()); },
              .cloud = [&](const OrderId& order, const Secret& key) -> std::unique_ptr<CloudClient> {
                return std::make_unique<KillingCloud>(std::make_unique<Cloud>(order, key, nullptr, cloud_options));
              },
              .background =
                  [&](const Brief& brief, const Secret& key, const std::string& model) {
                    // Dies before the provider is called, so no request goes out.
                    if (g_point == "after-count") die();
                    if (g_point == "during-request") die_after(300);
                    auto result = generate_background(brief, key.value, model, gemini);
                    // Started once the picture has arrived, so the kill lands in the work that
                    // follows the return.
                    if (g_point == "during-render") die_after(20);
                    return result;
                  },
              .timing = PollTiming{60, 0.1}});
  // Reached only when no kill came in time.
  std::printf("finished without being killed\n");
  return 0;
}
