// pictora-soak: many tasks of both modes run by worker processes through pictora-devserver and
// a relay of its own that drops, cuts and stalls connections, with the server breaking off a few
// pack downloads in every fault round, workers killed at random moments and right after
// billable steps, and two workers racing over one data folder in some rounds. After the fault
// rounds, calm rounds resume every unfinished task as a seller would. Then it compares, per
// task, what the server counted with the ledger and checks every pack.
// Development and tests only; never shipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "core/utils/http.h"
#include "core/utils/json.h"
#include "core/utils/zip.h"
#include "engine/cloud.h"
#include "engine/ledger.h"
#include "engine/stop_flag.h"
#include "image/encode.h"
#include "image/gemini.h"

namespace fs = std::filesystem;
using namespace pictora;

namespace {

// Differs from the 2 that main returns for a bad command line and the 127 of a failed exec, so the
// orchestrator can count these ends apart from crashes.
constexpr int kDatabaseErrorExit = 3;

// One engine per thread, so the relay's threads can draw without a lock. The process id goes into
// the upper 32 bits of the seed, above the 32 bits that random_device gives.
std::mt19937_64& rng() {
  thread_local std::mt19937_64 engine(std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32));
  return engine;
}
// From 0 up to but not including 1; the relay and the choice of a victim both rely on 1 being left
// out.
double uniform() { return std::uniform_real_distribution<double>(0, 1)(rng()); }

// ---------------------------------------------------------------------------------------------
// The relay: TCP between the workers and the server. With faults on, a connection may be
// dropped at once, cut after part of the server's answer, or stalled past the clients' timeouts.

struct RelayCounts {
  // Atomic because many connection threads add to them while the orchestrator reads them for its
  // report.
  std::atomic<long long> connections{0}, drops{0}, cuts{0}, stalls{0};
};

// One thread accepts, and each connection gets a thread of its own that decides its fate once and
// then copies bytes both ways. The bytes are not looked at, so TLS runs from worker to server
// untouched.
class Relay {
 public:
  explicit Relay(int server_port) : server_port_(server_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port is left at 0, so the system picks a free one; it is read back below for port().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0)
      throw std::runtime_error("relay: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last: the new thread uses the listener and the other members at once, so all of them
    // must be ready.
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~Relay() {
    // The flag comes first, so the accept loop ends once shutdown wakes it. The accepter is joined
    // before the lock is taken, since it needs that lock to store a connection; after the join no
    // new thread can appear in pipes_.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    accepter_.join();
    std::lock_guard lock(mutex_);
    for (std::thread& t : pipes_) t.join();
  }
  int port() const { return port_; }
  // Counts for connections that start afterwards; one already running keeps the fate it drew.
  void faults(bool on) { faults_ = on; }
  RelayCounts counts;

 private:
  void accept_loop() {
    while (!stopping_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is simply tried again; the loop ends through stopping_.
      if (client < 0) continue;
      ++counts.connections;
      std::lock_guard lock(mutex_);
      // Threads that have finished stay in the list too, until the destructor joins them.
      pipes_.emplace_back([this, client] { pipe(client); });
    }
  }

  void pipe(int client) {
    // One draw picks the fate: below 0.07 a drop, then up to 0.14 a cut, up to 0.18 a stall, and
    // the other 82 percent pass unharmed. With faults off the value is 1.0, which lies above all
    // the limits.
    const double roll = faults_ ? uniform() : 1.0;
    if (roll < 0.07) {  // dropped before a byte passes
      ++counts.drops;
      ::close(client);
      return;
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(server_port_));
    if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(server);
      ::close(client);
      return;
    }
    // A cut lets part of the answer through; a stall holds everything until the clients give up.
    long long answer_budget = -1;
    // Sets how many bytes of the answer may pass, from 0 to 6000; the -1 above means no limit.
    if (roll < 0.14) {
      ++counts.cuts;
      answer_budget = std::uniform_int_distribution<long long>(0, 6000)(rng());
    } else if (roll < 0.18) {
      ++counts.stalls;
      // 80 waits of 100 ms make about 8 seconds, against the 6 second read timeout the worker
      // gives its cloud client. The flag is tested at each step, so shutting down does not have to
      // sit out the whole stall.
      for (int waited = 0; waited < 80 && !stopping_; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::close(server);
      ::close(client);
      return;
    }
    // Slot 0 is the worker's side and slot 1 the server's, so 1 - i below is the other end.
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buf[16384];
    while (!stopping_) {
      // Wakes at least every 200 ms to look at stopping_, even when both sides are silent.
      if (::poll(fds, 2, 200) < 0) break;
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
        // The end of either side closes both; a connection closed in one direction is not kept
        // half open.
        if (n <= 0) {
          closed = true;
          break;
        }
        ssize_t give = n;
        // Only the server's answers are limited. The request goes through whole, so the server may
        // have done and counted the work whose answer the worker does not get.
        if (i == 1 && answer_budget >= 0) {
          // With a budget of 6000, a first read of 4096 passes whole and leaves 1904; of a second
          // 4096 only 1904 pass, the budget is 0 and the connection ends. A budget of 0 from the
          // start lets nothing of the answer out.
          give = std::min<ssize_t>(n, static_cast<ssize_t>(answer_budget));
          answer_budget -= give;
        }
        // MSG_NOSIGNAL turns a write to a closed socket into an error; the SIGPIPE it would
        // otherwise raise could end the whole orchestrator.
        if (give > 0 && ::send(fds[1 - i].fd, buf, static_cast<std::size_t>(give), MSG_NOSIGNAL) != give) closed = true;
        if (i == 1 && answer_budget == 0) closed = true;
      }
      if (closed) break;
    }
    ::close(server);
    ::close(client);
  }

  int server_port_, listener_ = -1, port_ = 0;
  std::atomic<bool> stopping_{false}, faults_{false};
  std::thread accepter_;
  std::mutex mutex_;
  std::vector<std::thread> pipes_;
};

// ---------------------------------------------------------------------------------------------
// The worker: one process running every unfinished task of the data folder once.

struct Route {
  std::string origin, ca_file;
};

// Kills this process at once, like a power cut, with probability `p`.
void maybe_die(double p) {
  // SIGKILL cannot be caught, so no destructor runs and no buffer is flushed: what is not yet in
  // the files is gone.
  if (p > 0 && uniform() < p) ::raise(SIGKILL);
}

// The real cloud client, with a chance of dying right after each step the service answered.
class DyingCloud : public CloudClient {
 public:
  DyingCloud(std::unique_ptr<Cloud> cloud, double p) : cloud_(std::move(cloud)), p_(p) {}
  std::string upload(const fs::path& photo) override {
    // The id is in hand before the process may die, so the server knows the upload while the
    // ledger may not have it yet. The same gap is made after submit and download.
    std::string id = cloud_->upload(photo);
    maybe_die(p_);
    return id;
  }
  std::string submit(const Json& payload) override {
    // The gap that matters most for money: the order may be charged while the ledger holds no job
    // id, and the next round must not pay again.
    std::string id = cloud_->submit(payload);
    maybe_die(p_);
    return id;
  }
  // No death here, as asking for the status starts nothing on the server.
  Json status() override { return cloud_->status(); }
  fs::path download(const std::string& job_id, const fs::path& folder) override {
    fs::path path = cloud_->download(job_id, folder);
    maybe_die(p_);
    return path;
  }

 private:
  std::unique_ptr<Cloud> cloud_;
  double p_;
};

int worker(const fs::path& dir, const Route& route, double die_after_billable) {
  try {
    const Ledger ledger(dir / "data");
    const Json tasks = read_json(dir / "tasks.json");
    std::vector<std::string> ids;
    for (const auto& [id, task] : tasks.items()) ids.push_back(id);
    std::shuffle(ids.begin(), ids.end(), rng());
    CloudOptions cloud_options;
    cloud_options.origin = route.origin;
    cloud_options.ca_file = route.ca_file;
    cloud_options.connect_timeout_s = 3;
    cloud_options.read_timeout_s = 6;
    const CloudFactory clouds = [&](const OrderId& order, const Secret& secret) -> std::unique_ptr<CloudClient> {
      return std::make_unique<DyingCloud>(std::make_unique<Cloud>(order, secret, nullptr, cloud_options),
                                          die_after_billable);
    };
    GeminiOptions gemini;
    gemini.origin = route.origin;
    gemini.ca_file = route.ca_file;
    gemini.connect_timeout_s = 3;
    gemini.generate_read_timeout_s = 8;
    const BackgroundProvider backgrounds = [&](const Brief& brief, const Secret& key, const std::string& model) {
      auto result = generate_background(brief, key.value, model, gemini);
      maybe_die(die_after_billable);
      return result;
    };
    StopFlag stop;
    for (const std::string& id : ids)
      ledger.run(id, Secret{tasks.at(id).at("secret").get<std::string>()}, stop,
                 {.cloud = clouds, .background = backgrounds, .timing = {20, 0.3}});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak worker: database error: %s\n", e.what());
    return kDatabaseErrorExit;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The orchestrator.

struct Figures {
  long long tasks = 0, rounds = 0, kills = 0, races = 0;
  // These are the failures: one of them above zero makes the run end with code 1. The counts in
  // the line above are for the report.
  long long double_credits = 0, uncounted_image_requests = 0, lost = 0, stuck = 0, crashes = 0, database_errors = 0,
            bad_packs = 0;
};

// The relay's threads run while workers start: the child only calls exec (no allocation).
pid_t spawn(const fs::path& self, const std::vector<std::string>& args) {
  // The pointers lead into self and args, which stay alive for the call. They are collected before
  // the fork, because a child of a process with several threads must not wait for a lock that
  // another thread held.
  std::vector<char*> argv{const_cast<char*>(self.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // When exec fails the child leaves with 127, which the round counts as a crash.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(self.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Starts the development server and returns its pid and port.
std::pair<pid_t, int> start_server(const fs::path& devserver, const fs::path& dir,
                                   const std::vector<std::string>& keys) {
  int out[2];
  // Close-on-exec keeps both ends out of the programs started later. The dup2 in the child makes a
  // standard output without that mark, so the server still keeps its own.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Port 0 leaves the choice to the server, which tells the port in its first line of output.
  std::vector<std::string> args{devserver.string(),
                                "--port",
                                "0",
                                "--write-ca",
                                (dir / "ca.pem").string(),
                                "--state",
                                (dir / "server").string(),
                                "--orders",
                                (dir / "orders.json").string(),
                                "--job-ms",
                                "150"};
  for (const std::string& k : keys) args.insert(args.end(), {"--gemini-key", k});
  std::vector<char*> argv;
  // Points into the strings of args, so nothing may be added to args after this.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(devserver.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent's copy of the write end is closed by now. If the server dies before it prints, the
  // read therefore sees the end of the pipe, the line stays empty and the check below throws.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  // Whatever the server prints later is read and dropped, so it never writes into a closed pipe.
  std::thread([fd = out[0]] {
    // Ends by itself when the server exits and the read returns 0, so nobody has to join this
    // thread.
    char sink[4096];
    while (::read(fd, sink, sizeof sink) > 0) {
    }
    ::close(fd);
  }).detach();
  // The last colon is the one before the port: a line that ends in ":4433" gives 4433. The rfind
  // with position 0 in the test below only asks whether the line begins with those words.
  const std::size_t colon = line.rfind(':');
  if (line.rfind("listening on", 0) != 0 || colon == std::string::npos)
    throw std::runtime_error("the development server did not start: " + line);
  return {pid, std::stoi(line.substr(colon + 1))};
}

// A request to the development server's own control routes, past the relay.
Json control(int server_port, const fs::path& dir, const std::string& method, const std::string& path,
             const Json& body = Json()) {
  HttpOptions http;
  http.ca_file = (dir / "ca.pem").string();
  const HttpRequest request{.method = method,
                            .url = "https://127.0.0.1:" + std::to_string(server_port) + path,
                            .body = body.is_null() ? std::string() : dump_json(body, JsonLayout::OneLine)};
  return parse_json(http_request(http, request).body, "control answer");
}

// The relay's cuts rarely fall inside a pack: most bytes it passes are small answers. So the
// server itself breaks off this many pack downloads halfway in every fault round, after their
// credit is spent, where a failure the runner swallowed would leave a task completed without
// its pack.
constexpr int kPackCutsPerRound = 3;

// What a completed task's folder must hold: its ZIP, readable, and every picture its manifest
// lists beside it.
bool pack_is_whole(const fs::path& folder) {
  try {
    const fs::path zip = folder / PACK_FILE;
    if (!fs::exists(zip)) return false;
    // The names are not used; the call is there to read the ZIP, and an exception from it makes
    // the pack count as broken. The same holds for a manifest that is absent or cannot be parsed.
    zip_names(zip);
    const Json manifest = parse_json(read_file(folder / "manifest.json"), "manifest");
    for (const Json& entry : manifest.at("outputs"))
      if (!fs::exists(folder / entry.at("name").get<std::string>())) return false;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

Brief brief_for(int i) {
  Brief brief;
  brief.title = "Soak bottle " + std::to_string(i);
  brief.features = "Keeps drinks cold for 24 hours";
  brief.dimensions = "26 cm";
  brief.platforms = {"amazon"};
  brief.style = "studio";
  brief.facts_confirmed = brief.rights_confirmed = true;
  return brief;
}

int orchestrate(const fs::path& self, int tasks, int fault_rounds, const fs::path& keep) {
  std::string pattern = (fs::temp_directory_path() / "pictora-soak-XXXXXX").string();
  const fs::path dir = keep.empty() ? fs::path(::mkdtemp(pattern.data())) : keep;
  fs::create_directories(dir / "out");
  // The product on a transparent background: no segmentation model is needed on either side.
  Image photo(300, 400, Rgba{0, 0, 0, 0});
  for (int y = 60; y < 380; ++y)
    for (int x = 110; x < 190; ++x) {
      std::uint8_t* p = photo.row(y) + x * 4;
      p[0] = 30, p[1] = 90, p[2] = 130, p[3] = 255;
    }
  write_file(dir / "photo.png", encode_png(photo));

  Json orders = Json::array(), task_list = Json::object();
  std::vector<std::string> keys;
  std::vector<std::pair<int, std::string>> plan;  // task number, order or key
  for (int i = 0; i < tasks; ++i) {
    if (i % 2 == 0) {
      char order[32];
      std::snprintf(order, sizeof order, "PT-soak-%06d", i);
      const std::string token = "tok-" + sha256_hex(std::to_string(i) + dir.string()).substr(0, 20);
      orders.push_back(Json{{"id", order}, {"token", token}, {"credits", 5}, {"available", true}});
      plan.emplace_back(i, order);
    } else {
      keys.push_back("key-" + sha256_hex(dir.string() + std::to_string(i)).substr(0, 24));
      plan.emplace_back(i, keys.back());
    }
  }
  write_json(dir / "orders.json", orders);
  const auto [server_pid, server_port] = start_server(self.parent_path() / "pictora-devserver", dir, keys);
  Figures fig;
  fig.tasks = tasks;
  int code = 1;
  {
    Relay relay(server_port);
    const Route route{"https://127.0.0.1:" + std::to_string(relay.port()), (dir / "ca.pem").string()};
    const Ledger ledger(dir / "data");
    std::map<std::string, std::string> order_of, key_of;
    for (const auto& [i, credential] : plan) {
      const bool cloud = i % 2 == 0;
      const std::string id = ledger.add(cloud ? Mode::Cloud : Mode::Byok, dir / "photo.png", brief_for(i), dir / "out",
                                        cloud ? credential : "");
      std::string secret = credential;
      if (cloud)
        for (const Json& o : orders)
          if (o.at("id") == credential) secret = o.at("token").get<std::string>();
      task_list[id] = Json{{"secret", secret}};
      (cloud ? order_of : key_of)[id] = credential;
    }
    write_json(dir / "tasks.json", task_list);

    const auto unfinished = [&] {
      int n = 0;
      for (const auto& [id, task] : task_list.items()) n += ledger.get(id).status != Status::Completed;
      return n;
    };
    // One round: one worker (two racing, sometimes) over every unfinished task, perhaps killed;
    // then the seller starts the workbench again, and tasks left running need attention.
    const auto round = [&](bool faults) {
      relay.faults(faults);
      control(server_port, dir, "POST", "/__faults",
              faults
                  ? Json{{"body", "truncate"}, {"path", "/files/product-image-pack.zip"}, {"times", kPackCutsPerRound}}
                  : Json::object());
      const bool race = faults && uniform() < 0.3;
      fig.races += race;
      ++fig.rounds;
      const std::string die = faults ? "0.04" : "0";
      std::vector<pid_t> workers;
      for (int w = 0; w < (race ? 2 : 1); ++w)
        workers.push_back(spawn(self, {"--worker", dir.string(), route.origin, route.ca_file, die}));
      std::thread killer;
      if (faults && uniform() < 0.5) {
        const pid_t victim = workers[static_cast<std::size_t>(uniform() * static_cast<double>(workers.size()))];
        const int after_ms = static_cast<int>(200 + uniform() * 6000);
        killer = std::thread([victim, after_ms] {
          std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
          ::kill(victim, SIGKILL);
        });
      }
      for (const pid_t pid : workers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
          ++fig.kills;
        else if (WIFSIGNALED(status) ||
                 (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != kDatabaseErrorExit))
          ++fig.crashes;
        else if (WIFEXITED(status) && WEXITSTATUS(status) == kDatabaseErrorExit)
          ++fig.database_errors;
      }
      if (killer.joinable()) killer.join();
      ledger.recover_interrupted();
    };
    // Faults for a while (about a third of a second per task), then calm rounds until
    // everything is done or clearly stuck.
    const auto fault_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300 * tasks);
    for (int r = 0; r < fault_rounds || std::chrono::steady_clock::now() < fault_end; ++r)
      if (unfinished() > 0)
        round(true);
      else
        break;
    for (int calm = 0; calm < 6 && unfinished() > 0; ++calm) round(false);
    relay.faults(false);

    const Json stats = control(server_port, dir, "GET", "/__stats");
    for (const auto& [id, task] : task_list.items()) {
      Job job;
      try {
        job = ledger.get(id);  // every task, not only the newest 500 the window lists
      } catch (const std::exception&) {
        ++fig.lost;
        continue;
      }
      if (job.status != Status::Completed) {
        ++fig.stuck;
        std::fprintf(stderr, "soak: %s %s: %s\n", id.c_str(), to_text(job.status), job.note.c_str());
      } else if (!pack_is_whole(job.output)) {
        ++fig.bad_packs;
        std::fprintf(stderr, "soak: %s: pack incomplete in %s\n", id.c_str(), job.output.c_str());
      }
      if (const auto it = order_of.find(id); it != order_of.end()) {
        const Json& o = stats.at("orders").contains(it->second) ? stats.at("orders").at(it->second) : Json::object();
        fig.double_credits += std::max<long long>(0, o.value("credits_reserved", 0LL) - 1);
      } else {
        const std::string digest = sha256_hex(key_of.at(id)).substr(0, 16);
        const long long made = stats.at("generate_by_key").value(digest, 0LL);
        fig.uncounted_image_requests += std::max<long long>(0, made - job.data.call_attempts);
      }
    }
    std::printf(
        "{\"tasks\": %lld, \"rounds\": %lld, \"connections\": %lld, \"drops\": %lld, \"cuts\": %lld, \"stalls\": %lld, "
        "\"pack_cuts\": %lld, \"kills\": %lld, \"races\": %lld, \"double_credits\": %lld, "
        "\"uncounted_image_requests\": %lld, \"lost\": %lld, \"stuck\": %lld, \"crashes\": %lld, "
        "\"database_errors\": %lld, \"bad_packs\": %lld}\n",
        fig.tasks, fig.rounds, relay.counts.connections.load(), relay.counts.drops.load(), relay.counts.cuts.load(),
        relay.counts.stalls.load(), stats.value("cut_downloads", 0LL), fig.kills, fig.races, fig.double_credits,
        fig.uncounted_image_requests, fig.lost, fig.stuck, fig.crashes, fig.database_errors, fig.bad_packs);
    code = fig.double_credits || fig.uncounted_image_requests || fig.lost || fig.stuck || fig.crashes ||
                   fig.database_errors || fig.bad_packs
               ? 1
               : 0;
  }
  ::kill(server_pid, SIGTERM);
  ::waitpid(server_pid, nullptr, 0);
  if (keep.empty()) fs::remove_all(dir);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // The program's real path, used to start its own workers and to find pictora-devserver in the
    // same folder.
    const fs::path self = fs::canonical("/proc/self/exe");
    // The form that spawn() uses: the data folder, the relay's address, the CA file and the chance
    // of dying, with the program name and the flag making six.
    if (argc == 6 && std::string(argv[1]) == "--worker")
      return worker(argv[2], Route{argv[3], argv[4]}, std::stod(argv[5]));
    int tasks = 100, fault_rounds = 4;
    fs::path keep;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      // At least 2 tasks, so that both modes occur. atoi gives 0 for text that is no number, which
      // also ends up as 2. An option without its value falls through to the usage text.
      if (a == "--tasks" && i + 1 < argc)
        tasks = std::max(2, std::atoi(argv[++i]));
      else if (a == "--fault-rounds" && i + 1 < argc)
        fault_rounds = std::max(0, std::atoi(argv[++i]));
      else if (a == "--keep" && i + 1 < argc)
        keep = argv[++i];
      else {
        std::fprintf(stderr, "usage: pictora-soak [--tasks N] [--fault-rounds R] [--keep DIR]\n");
        return 2;
      }
    }
    return orchestrate(self, tasks, fault_rounds, keep);
  } catch (const std::exception& e) {
    // Code 2 means the run could not be carried out, as opposed to 1, which means it ended with
    // failures counted.
    std::fprintf(stderr, "pictora-soak: %s\n", e.what());
    return 2;
  }
}
