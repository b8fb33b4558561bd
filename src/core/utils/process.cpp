#include "core/utils/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "core/utils/utf8.h"

extern char** environ;

namespace pictora {
namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) throw CommandError(std::string("cannot create pipe: ") + std::strerror(errno));
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
  void close_end(int i) noexcept {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

std::string describe(const std::vector<std::string>& cmd) { return cmd.empty() ? std::string("(empty)") : cmd[0]; }

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return decode_status(status);
}

}  // namespace

CommandResult run_cmd(const std::vector<std::string>& cmd, double timeout_s) {
  if (cmd.empty()) throw CommandError("cannot run an empty command");
  Pipe out, err;
  SpawnActions fa;
  posix_spawn_file_actions_adddup2(&fa.actions, out.fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa.actions, err.fd[1], STDERR_FILENO);

  std::vector<char*> argv;
  for (const auto& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &fa.actions, nullptr, argv.data(), environ);
  if (rc != 0) throw CommandError("cannot start " + describe(cmd) + ": " + std::strerror(rc));
  out.close_end(1);
  err.close_end(1);

  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
  std::array<std::string, 2> captured;
  std::array<pollfd, 2> fds{{{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}}};
  int open_count = 2;
  bool timed_out = false;
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    const int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        captured[i].append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;  // the Pipe closes it
        --open_count;
      }
    }
  }
  // A program may close its output and keep running; the time-out covers its exit too.
  std::optional<int> status;
  while (!timed_out) {
    int raw = 0;
    const pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == pid) {
      status = decode_status(raw);
      break;
    }
    if (Clock::now() >= deadline)
      timed_out = true;
    else
      ::usleep(5000);
  }
  if (timed_out) {
    ::kill(pid, SIGKILL);
    wait_status(pid);
    throw CommandTimeout(describe(cmd) + " timed out after " + std::to_string(timeout_s) + " s");
  }
  return CommandResult{cmd, *status, utf8::drop_invalid(captured[0]), utf8::drop_invalid(captured[1])};
}

}  // namespace pictora
