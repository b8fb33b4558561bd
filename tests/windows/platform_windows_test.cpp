// The Windows platform layer against the same cases as the Linux one, run under Wine: the
// protected credential file, the per-logon instance lock, the data folder and the shell call;
// and the few other calls with a Windows form of their own: Base64, running a program, file facts.
// No test framework is cross-built, so checks are counted here; the exit code says the verdict.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/utils/base64.h"
#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "core/utils/process.h"
#include "credentials/vault.h"
#include "desktop/platform.h"
#include "support/platform_cases.h"

namespace fs = std::filesystem;
using namespace pictora;

namespace {

int checks = 0, failures = 0;

// A failed check is counted and printed but does not stop the run, so code after it must not rely
// on the condition having held.
void check(bool ok, const std::string& what) {
  ++checks;
  if (!ok) {
    ++failures;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  }
}

// Gives "" when nothing is thrown, so comparing the result with an expected message also fails
// when the call wrongly succeeds.
template <class F>
std::string error_text(F&& f) {
  try {
    f();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

void vault_round_trip(const fs::path& dir) {
  const fs::path file = dir / "credentials.dpapi";
  // Has to come before the save below, while the folder has no credential file yet.
  check(load(file) == Json::object(), "a missing file loads as no keys");
  Json values = Json::object();
  for (const auto& [name, key] : test::SAVED_KEYS) values[name] = key;
  save(file, values);
  check(load(file) == values, "saved keys come back");
  check(!fs::exists(dir / "credentials.pending"), "credentials.pending does not remain");
  // The intact bytes serve twice: they are searched for key fragments, and each damage starts from
  // them rather than from the previous damaged file.
  const std::string good = read_file(file);
  for (const char* fragment : test::KEY_FRAGMENTS)
    check(good.find(fragment) == std::string::npos, std::string("the file does not hold ") + fragment);
  for (const test::Damage& damage : test::DAMAGES) {
    const std::string bytes = damage.apply(good);
    write_file(file, bytes);
    check(error_text([&] { load(file); }) == PROTECTION_FAILED, std::string(damage.name) + " file cannot be opened");
    // A load that fails must leave the file byte for byte as it was, neither deleted nor
    // rewritten.
    check(read_file(file) == bytes, std::string(damage.name) + " file stays in place");
  }
}

void instance_lock(const fs::path& dir) {
  for (const auto& [folder, expected] : test::LOCK_NAMES)
    check(lock_name(path_from_text(folder)) == expected, std::string("lock name of ") + folder);
  {
    // Held through a pointer so that reset() can release the lock at a chosen moment, after the
    // competing attempts and before the last check.
    auto first = std::make_unique<InstanceLock>(dir);
    check(first->state() == InstanceLock::State::Held, "the first lock is held");
    // What a second workbench sees: the same name in the logon's namespace already exists.
    const std::wstring name = L"Local\\" + fs::path(lock_name(dir)).wstring();
    // CreateMutexW returns a valid handle even when the name is taken; only the last error tells
    // the two cases apart, so it is read before any other call can change it.
    const HANDLE again = CreateMutexW(nullptr, FALSE, name.c_str());
    check(again != nullptr && GetLastError() == ERROR_ALREADY_EXISTS, "a second CreateMutexW reports 183");
    // A named mutex exists until its last handle is closed; one left open here would keep the name
    // alive past first.reset().
    if (again) CloseHandle(again);
    check(InstanceLock(dir).state() == InstanceLock::State::TakenByAnother, "a second lock is taken by another");
    check(InstanceLock(dir / "other").state() == InstanceLock::State::Held, "another data folder has its own lock");
    first.reset();
  }
  check(InstanceLock(dir).state() == InstanceLock::State::Held, "a released lock can be taken again");
}

// Changes the environment of the whole process and does not restore it, so whatever main runs
// afterwards sees these values.
void data_folder() {
  _wputenv_s(L"LOCALAPPDATA", L"C:\\Users\\seller\\AppData\\Local");
  check(app_dir() == fs::path(L"C:\\Users\\seller\\AppData\\Local\\Velmora\\Pictora"), "app_dir from LOCALAPPDATA");
  check(lock_name(app_dir()) == test::LOCK_NAMES[0].second, "the lock name of the usual data folder");
  // On Windows an empty value removes the variable, which leads app_dir to the USERPROFILE folder
  // set next.
  _wputenv_s(L"LOCALAPPDATA", L"");
  _wputenv_s(L"USERPROFILE", L"C:\\Users\\卖家");
  check(app_dir() == fs::path(L"C:\\Users\\卖家\\Velmora\\Pictora"), "app_dir without LOCALAPPDATA");
}

void base64() {
  // The last entry needs an explicit length because its first byte is NUL. Its bits 000000 001111
  // 111111 111110 are the values 0, 15, 63 and 62, so both "/" and "+" are covered.
  const std::pair<std::string, std::string> known[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff\xfe", 3), "AP/+"}};
  for (const auto& [bytes, text] : known) {
    check(base64_encode(bytes) == text, "Base64 of \"" + text + "\"");
    check(base64_decode_strict(text) == bytes, "bytes of \"" + text + "\"");
  }
  std::string all;
  // 769 bytes: since 256 and 3 share no factor, the first 768 put each byte value in each of the
  // three positions of a group, and the one left over forces "==" padding.
  for (int i = 0; i < 256 * 3 + 1; ++i) all.push_back(static_cast<char>(i));
  check(base64_decode_strict(base64_encode(all)) == all, "every byte value comes back");
  // Positions in the messages count from 0: in "Z=9v" the early "=" is at 1. "Zg=" has three
  // characters, so its length is what gets refused.
  const std::pair<const char*, const char*> refused[] = {
      {"Zg=", "invalid Base64: length is not a multiple of four"},
      {"Zm9\n", "invalid Base64: unexpected character at 3"},
      {"Z=9v", "invalid Base64: unexpected character at 1"},
  };
  for (const auto& [text, why] : refused)
    check(error_text([&] { base64_decode_strict(text); }) == why, std::string("refused: ") + why);
}

// The test program runs itself as the child: it says back its arguments, one per line.
void run_a_program(const fs::path& self) {
  // Each argument strains Windows command-line quoting in its own way: blanks, an inner quote, a
  // backslash at the end or before a quote, an empty string, and text outside ASCII.
  const std::vector<std::string> args = {"plain", "with blank", "quote \" inside", "trailing\\", "\\\"x", "", "卖家"};
  std::vector<std::string> cmd = {self.string(), "--say"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  const CommandResult said = run_cmd(cmd, 60);
  std::string expected;
  // The newline after each argument makes the empty one visible as a blank line, so a dropped
  // argument changes the text.
  for (const auto& a : args) expected += a + "\n";
  check(said.returncode == 7, "the exit status comes back");
  check(said.stdout_text == expected, "each argument arrives whole: " + said.stdout_text);
  check(said.stderr_text == "to the error stream\n", "the error stream is apart");
  // The child would sleep for 30 seconds, far beyond the half second allowed here, so only the
  // time limit can produce this message.
  check(error_text([&] {
          run_cmd({self.string(), "--sleep"}, 0.5);
        }).find("timed out") != std::string::npos,
        "a program that overstays its time is ended");
  check(error_text([&] { run_cmd({"pictora-no-such-program"}); }).starts_with("cannot start"),
        "a missing program cannot start");
}

// The time is only checked to be positive, and both values go into the check's text so that a
// failure shows what was read.
void file_facts(const fs::path& dir) {
  write_file(dir / "five.bin", "12345");
  const auto five = regular_file_facts(dir / "five.bin");
  check(five && five->size == 5 && five->modified_ns > 0,
        "a file's size and time: " +
            (five ? std::to_string(five->size) + " " + std::to_string(five->modified_ns) : "none"));
  check(!regular_file_facts(dir), "a folder is no regular file");
  check(!regular_file_facts(dir / "missing"), "a missing file has no facts");
}

}  // namespace

// The child modes are handled first and return at once, so a child started by run_a_program
// neither creates a folder nor runs the checks again.
int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--say") {
    // The arguments as Windows passed them (the narrow ones are in the code page), in UTF-8.
    _setmode(_fileno(stdout), _O_BINARY);
    // In text mode the C runtime would write "\n" as "\r\n", and the parent's exact comparison of
    // both streams would fail.
    _setmode(_fileno(stderr), _O_BINARY);
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    // Starts at 2 to skip the program name and "--say".
    for (int i = 2; i < n; ++i)
      std::printf("%s\n", reinterpret_cast<const char*>(fs::path(wide[i]).u8string().c_str()));
    std::fprintf(stderr, "to the error stream\n");
    return 7;
  }
  if (argc >= 2 && std::string(argv[1]) == "--sleep") {
    Sleep(30000);
    return 0;
  }
  // The random suffix keeps runs apart, and vault_round_trip depends on a folder with no
  // credential file in it.
  const fs::path dir = fs::temp_directory_path() / ("pictora-windows-" + random_hex(6));
  fs::create_directories(dir);
  try {
    vault_round_trip(dir);
    instance_lock(dir);
    data_folder();
    check(!shell_open((dir / "no such folder").string()), "the shell refuses a folder that does not exist");
    base64();
    // The child is found by this exact file name beside the running program, so renaming the
    // executable breaks the check.
    run_a_program(executable_dir() / "platform_windows_test.exe");
    file_facts(dir);
  } catch (const std::exception& e) {
    // An exception skips the remaining groups but counts as a failure, so the exit code is still 1
    // and the folder is still removed.
    check(false, std::string("unexpected failure: ") + e.what());
  }
  std::error_code ec;
  // The error_code form does not throw when a file cannot be deleted, so the verdict is still
  // printed and returned.
  fs::remove_all(dir, ec);
  std::printf("windows platform layer: %d checks, %d failed\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
