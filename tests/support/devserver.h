// Starts pictora-devserver on a free loopback port for one test (or suite) and stops it after.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/utils/http.h"
#include "core/utils/json.h"
#include "support/temp_dir.h"

// POSIX leaves this declaration to the program; it is used to hand the test's environment on to
// the server.
extern char** environ;

namespace pictora::test {

inline constexpr const char* kOrder = "PT-TEST-0001";
inline constexpr const char* kToken = "order-secret-key";
inline constexpr const char* kGeminiKey = "gk-test-key-123";

// The constructor returns only after the server has announced its address, so origin() is usable
// at once. Copying is disabled because the destructor stops the process.
class DevServer {
 public:
  explicit DevServer(std::vector<std::string> extra = {}) {
    ca_ = (dir_ / "ca.pem").string();
    // Port 0 lets the system choose a free port; the real one is read from the server's first
    // line.
    std::vector<std::string> args = {std::string(PICTORA_TEST_BIN) + "/pictora-devserver",
                                     "--port",
                                     "0",
                                     "--write-ca",
                                     ca_,
                                     "--state",
                                     (dir_ / "state").string(),
                                     "--order",
                                     kOrder,
                                     "--token",
                                     kToken,
                                     "--gemini-key",
                                     kGeminiKey,
                                     "--job-ms",
                                     "50"};
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    // The child needs only the write end, now its standard output.
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> argv;
    // These pointers borrow the strings in args, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Returns an error number directly instead of setting errno.
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start pictora-devserver");
    std::string line;
    // The parent's write end is closed by now, so a server that exits early ends the loop instead
    // of blocking it.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const std::size_t colon = line.rfind(':');
    if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos)
      throw std::runtime_error("pictora-devserver did not start: " + line);
    // What follows the prefix is kept whole, port included, and serves as the base of request
    // URLs.
    origin_ = line.substr(std::string("listening on ").size());
  }
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;
  ~DevServer() {
    ::kill(pid_, SIGTERM);
    // Waiting reaps the child and ensures it has gone before dir_, destroyed after this body, goes
    // away.
    int status;
    ::waitpid(pid_, &status, 0);
  }

  const std::string& origin() const { return origin_; }
  const std::string& ca_file() const { return ca_; }

  Json stats() const { return control("GET", "/__stats", ""); }
  // The reply is discarded but still parsed, so it must be JSON.
  void faults(const Json& f) const { control("POST", "/__faults", dump_json(f, JsonLayout::OneLine)); }

 private:
  Json control(const std::string& method, const std::string& path, const std::string& body) const {
    HttpOptions o;
    // Lets the client verify the server against the CA file it was told to write.
    o.ca_file = ca_;
    const HttpResponse r = http_request(o, HttpRequest{.method = method, .url = origin_ + path, .body = body});
    return parse_json(r.body);
  }

  TempDir dir_;
  std::string ca_;
  std::string origin_;
  pid_t pid_ = 0;
};

}  // namespace pictora::test
