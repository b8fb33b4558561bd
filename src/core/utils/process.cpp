/*
 * Runs another program without a shell, captures its output and error, and returns them with the
 * exit code, or throws when it cannot start or takes too long. Both platform versions of run_cmd
 * follow one order: make two pipes, start the program, close this process's write ends, drain both
 * pipes, wait for the exit, and on a time-out end the program before throwing. Windows drains with
 * one thread per pipe, the other systems with a single poll loop. Two further functions set up the
 * process itself: its environment and where it looks for libraries.
 */
#include "core/utils/process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/utils/utf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace pictora {
namespace {

// Error messages name only the program, so its arguments do not end up in them.
std::string describe(const std::vector<std::string>& cmd) { return cmd.empty() ? std::string("(empty)") : cmd[0]; }

}  // namespace

void set_env(const std::string& name, const std::string& value, bool replace) {
#ifdef _WIN32
  // _putenv_s has no "keep the old value" flag as setenv has, so an existing variable is looked
  // for first.
  if (!replace && std::getenv(name.c_str())) return;
  ::_putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), replace ? 1 : 0);
#endif
}

// On Windows, libraries are then searched for only in the program's own folder and System32; the
// empty SetDllDirectoryW path takes the working folder out of the older search order. It affects
// only later loads, so it belongs early in the process. Elsewhere it does nothing.
void limit_library_search() {
#ifdef _WIN32
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  ::SetDllDirectoryW(L"");
#endif
}

#ifdef _WIN32
namespace {

std::wstring widen(const std::string& text) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
  // Otherwise the first call only measures and the second converts; the explicit length means no
  // terminator is counted.
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// One argument as the C runtime's parser splits it back: quoted when it has blanks or quotes,
// backslashes doubled only before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line.push_back(L' ');
  // An empty argument must go on to the quotes: written bare it would vanish from the line and
  // shift the arguments after it.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line.push_back(L'"');
  // Each round copies a run of backslashes and the character after it; the only way out is the
  // break at the end of the argument.
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    for (; it != arg.end() && *it == L'\\'; ++it) ++backslashes;
    if (it == arg.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    // Before a quote, n backslashes become 2n + 1: one backslash and a quote are written as three
    // backslashes and a quote, which the parser reads back as the original pair.
    line.append(*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    line.push_back(*it);
  }
  line.push_back(L'"');
}

// The program by its path, or looked up on PATH only: never in the working folder first, as
// CreateProcess itself would.
std::wstring find_program(const std::string& name) {
  const std::wstring wide = widen(name);
  // A name with a separator or a drive colon is a path and is returned unchecked; CreateProcessW
  // reports it if it does not exist. An empty result means that the PATH search found nothing.
  if (wide.find_first_of(L"\\/:") != std::wstring::npos) return wide;
  const wchar_t* path = _wgetenv(L"PATH");
  std::wstring dirs = path ? path : L"";
  for (std::size_t begin = 0; begin <= dirs.size();) {
    std::size_t end = dirs.find(L';', begin);
    if (end == std::wstring::npos) end = dirs.size();
    // Empty entries are skipped, as they would give "\name", the root of the current drive. For
    // "C:\a;;C:\b" begin takes the values 0, 5 (skipped) and 6, then 11, which is past the size of
    // 10.
    if (end > begin) {
      for (const wchar_t* suffix : {L"", L".exe"}) {
        const std::wstring candidate = dirs.substr(begin, end - begin) + L"\\" + wide + suffix;
        const DWORD attributes = GetFileAttributesW(candidate.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
      }
    }
    begin = end + 1;
  }
  return {};
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() noexcept {
    // Windows functions mark "no handle" either way, null or INVALID_HANDLE_VALUE, and neither may
    // be closed.
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

void make_pipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(&read_end.h, &write_end.h, &inherit, 0))
    throw CommandError("cannot create pipe: Windows error " + std::to_string(GetLastError()));
  // CreatePipe makes both ends inheritable, but the program needs only the write end; the read end
  // stays with this process.
  SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
}

// The program started with the two write ends as its output and error. Only those and standard
// input are handed to it, whatever else this process has open and inheritable.
PROCESS_INFORMATION start_process(const std::vector<std::string>& cmd, const std::wstring& program,
                                  std::wstring& line, HANDLE out, HANDLE err) {
  // The attribute list keeps a pointer to this array, not a copy, so the array must live until the
  // list is deleted.
  HANDLE inherited[3] = {out, err, GetStdHandle(STD_INPUT_HANDLE)};
  const DWORD inherited_count = inherited[2] && inherited[2] != INVALID_HANDLE_VALUE ? 3 : 2;
  SIZE_T attribute_size = 0;
  // This first call is expected to fail: it only reports how many bytes the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::vector<char> attribute_bytes(attribute_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_bytes.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 inherited_count * sizeof(HANDLE), nullptr, nullptr))
    throw CommandError("cannot start " + describe(cmd) + ": Windows error " + std::to_string(GetLastError()));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = inherited_count == 3 ? inherited[2] : nullptr;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  // Inheritance must be on for the handle list to work; the list then narrows it to those handles.
  // The command line is passed as a writable buffer because CreateProcessW may modify it.
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                                      nullptr, nullptr, &startup.StartupInfo, &info);
  // Taken before the clean-up call, which could overwrite the thread's last error.
  const DWORD start_error = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!started) throw CommandError("cannot start " + describe(cmd) + ": Windows error " + std::to_string(start_error));
  return info;
}

// Windows threads, not std::thread: a reader is stopped through its handle when the
// program's own children keep the pipes open after it was ended.
struct Reader {
  // Borrowed: a Handle in run_cmd owns the pipe and must outlast the thread. `text` belongs to the
  // thread until it has ended.
  HANDLE pipe;
  std::string text;
  Handle thread;
};
using Readers = std::array<Reader, 2>;

// Ends the program and the readers that were started; they use `readers`, so none outlives it.
void stop(HANDLE process, Readers& readers) {
  TerminateProcess(process, 1);
  WaitForSingleObject(process, INFINITE);
  for (Reader& reader : readers) {
    if (!reader.thread.h) continue;
    // Makes a blocked ReadFile fail, which ends the thread's loop; the wait after it ensures the
    // thread no longer touches its Reader.
    CancelSynchronousIo(reader.thread.h);
    WaitForSingleObject(reader.thread.h, INFINITE);
  }
}

void start_readers(const std::vector<std::string>& cmd, HANDLE process, Readers& readers) {
  for (Reader& reader : readers) {
    // One thread per pipe: read one after the other, a program that fills the second pipe would
    // block while this process waited on the first. Each thread keeps the address of its Reader,
    // so the array must not move.
    reader.thread.h = CreateThread(
        nullptr, 0,
        [](void* arg) -> DWORD {
          auto* r = static_cast<Reader*>(arg);
          char buf[65536];
          DWORD got = 0;
          while (ReadFile(r->pipe, buf, sizeof buf, &got, nullptr) && got > 0) r->text.append(buf, got);
          return 0;
        },
        &reader, 0, nullptr);
    if (!reader.thread.h) {
      const DWORD error = GetLastError();
      stop(process, readers);
      throw CommandError("cannot read from " + describe(cmd) + ": Windows error " + std::to_string(error));
    }
  }
}

// As elsewhere, the time-out covers the program's exit and the end of its output (which its
// own children may hold open).
bool finished_in_time(HANDLE process, const Readers& readers, double timeout_s) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(0.0, timeout_s * 1000.0));
  const auto left = [&] {
    const ULONGLONG now = GetTickCount64();
    // Capped one below 0xFFFFFFFF, which is INFINITE. The waits share one deadline: with 2.5 s, a
    // program that exits after 2000 ms leaves its readers 500 ms. Past the deadline the wait is 0,
    // which still accepts what has already finished.
    return static_cast<DWORD>(std::min<ULONGLONG>(now < deadline ? deadline - now : 0, 0xFFFFFFFE));
  };
  bool done = WaitForSingleObject(process, left()) == WAIT_OBJECT_0;
  for (const Reader& reader : readers) done = done && WaitForSingleObject(reader.thread.h, left()) == WAIT_OBJECT_0;
  return done;
}

}  // namespace

// A non-zero exit code is a result for the caller to judge; only a failed start or read, or a
// time-out, throws.
CommandResult run_cmd(const std::vector<std::string>& cmd, double timeout_s) {
  if (cmd.empty()) throw CommandError("cannot run an empty command");
  const std::wstring program = find_program(cmd[0]);
  if (program.empty()) throw CommandError("cannot start " + describe(cmd) + ": not found");
  std::wstring line;
  for (const auto& a : cmd) append_quoted(line, widen(a));

  Handle out_read, out_write, err_read, err_write;
  make_pipe(out_read, out_write);
  make_pipe(err_read, err_write);
  const PROCESS_INFORMATION info = start_process(cmd, program, line, out_write.h, err_write.h);
  Handle process, thread;
  process.h = info.hProcess;
  thread.h = info.hThread;
  // While this process holds a write end, the pipes never report their end and the readers would
  // wait until the time-out.
  out_write.reset();
  err_write.reset();

  Readers readers{{{out_read.h, {}, {}}, {err_read.h, {}, {}}}};
  start_readers(cmd, process.h, readers);
  if (!finished_in_time(process.h, readers, timeout_s)) {
    stop(process.h, readers);
    throw CommandTimeout(describe(cmd) + " timed out after " + std::to_string(timeout_s) + " s");
  }
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  return CommandResult{cmd, static_cast<int>(code), utf8::drop_invalid(readers[0].text),
                       utf8::drop_invalid(readers[1].text)};
}

#else
namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    // With O_CLOEXEC both ends close by themselves in a started program; the copies that spawn
    // makes with dup2 lack the flag and stay open as its output and error.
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
    // Marked closed so that the destructor does not close the number again, which may by then
    // belong to another file.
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

// An exit code is returned as it is, a fatal signal as its negative number: exit(3) gives 3,
// SIGKILL gives -9.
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

namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& cmd, Pipe& out, Pipe& err) {
  SpawnActions fa;
  posix_spawn_file_actions_adddup2(&fa.actions, out.fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa.actions, err.fd[1], STDERR_FILENO);

  // The pointers borrow from `cmd`, which outlives the call; the list must end with a null
  // pointer.
  std::vector<char*> argv;
  for (const auto& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // Looks the name up on PATH unless it holds a slash. The error is the return value, not errno,
  // hence strerror(rc).
  const int rc = ::posix_spawnp(&pid, argv[0], &fa.actions, nullptr, argv.data(), environ);
  if (rc != 0) throw CommandError("cannot start " + describe(cmd) + ": " + std::strerror(rc));
  // The program has its own copies now. Kept open here, the write ends would stop read_outputs
  // from ever seeing the end of the output.
  out.close_end(1);
  err.close_end(1);
  return pid;
}

// Reads both outputs until the program closes them; false when the deadline came first.
bool read_outputs(const Pipe& out, const Pipe& err, Clock::time_point deadline, std::array<std::string, 2>& captured) {
  std::array<pollfd, 2> fds{{{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}}};
  int open_count = 2;
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // Waits at most a second at a time, which also keeps the value within int: with 2500 ms left
    // it waits up to 1000, then works out the rest anew.
    const int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A finished output has its descriptor set to -1, which poll ignores. POLLHUP is read too,
      // since data may remain in the pipe after the program closed it; only a read of 0 bytes
      // marks the end.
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
  return true;
}

// A program may close its output and keep running; the time-out covers its exit too.
std::optional<int> exit_status(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int raw = 0;
    // WNOHANG returns at once, so the exit is checked about every 5 ms. The check comes before the
    // deadline test, so a program that has already ended counts as finished even at the last
    // moment.
    const pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == pid) return decode_status(raw);
    if (Clock::now() >= deadline) return std::nullopt;
    ::usleep(5000);
  }
}

}  // namespace

CommandResult run_cmd(const std::vector<std::string>& cmd, double timeout_s) {
  if (cmd.empty()) throw CommandError("cannot run an empty command");
  Pipe out, err;
  const pid_t pid = spawn(cmd, out, err);
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
  std::array<std::string, 2> captured;
  std::optional<int> status;
  // `status` stays empty whether the output or the exit came too late, so both cases share the
  // time-out path below.
  if (read_outputs(out, err, deadline, captured)) status = exit_status(pid, deadline);
  if (!status) {
    ::kill(pid, SIGKILL);
    // Collects the killed program's status; without it a zombie entry would remain for as long as
    // this process runs.
    wait_status(pid);
    throw CommandTimeout(describe(cmd) + " timed out after " + std::to_string(timeout_s) + " s");
  }
  return CommandResult{cmd, *status, utf8::drop_invalid(captured[0]), utf8::drop_invalid(captured[1])};
}

#endif

}  // namespace pictora
