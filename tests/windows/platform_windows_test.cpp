// The Windows platform layer against the same cases as the Linux one, run under Wine: the
// protected credential file, the per-logon instance lock, the data folder and the shell call.
// No test framework is cross-built, so checks are counted here; the exit code says the verdict.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "credentials/vault.h"
#include "desktop/platform.h"
#include "support/platform_cases.h"

namespace fs = std::filesystem;
using namespace pictora;

namespace {

int checks = 0, failures = 0;

void check(bool ok, const std::string& what) {
  ++checks;
  if (!ok) {
    ++failures;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  }
}

template <class F>
std::string error_text(F&& f) {
  try {
    f();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

fs::path utf8_path(const char* text) { return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text))); }

void vault_round_trip(const fs::path& dir) {
  const fs::path file = dir / "credentials.dpapi";
  check(load(file) == Json::object(), "a missing file loads as no keys");
  Json values = Json::object();
  for (const auto& [name, key] : test::SAVED_KEYS) values[name] = key;
  save(file, values);
  check(load(file) == values, "saved keys come back");
  check(!fs::exists(dir / "credentials.pending"), "credentials.pending does not remain");
  const std::string good = read_file(file);
  for (const char* fragment : test::KEY_FRAGMENTS)
    check(good.find(fragment) == std::string::npos, std::string("the file does not hold ") + fragment);
  for (const test::Damage& damage : test::DAMAGES) {
    const std::string bytes = damage.apply(good);
    write_file(file, bytes);
    check(error_text([&] { load(file); }) == PROTECTION_FAILED, std::string(damage.name) + " file cannot be opened");
    check(read_file(file) == bytes, std::string(damage.name) + " file stays in place");
  }
}

void instance_lock(const fs::path& dir) {
  for (const auto& [folder, expected] : test::LOCK_NAMES)
    check(lock_name(utf8_path(folder)) == expected, std::string("lock name of ") + folder);
  {
    auto first = std::make_unique<InstanceLock>(dir);
    check(first->state() == InstanceLock::State::Held, "the first lock is held");
    // What a second workbench sees: the same name in the logon's namespace already exists.
    const std::wstring name = L"Local\\" + fs::path(lock_name(dir)).wstring();
    const HANDLE again = CreateMutexW(nullptr, FALSE, name.c_str());
    check(again != nullptr && GetLastError() == ERROR_ALREADY_EXISTS, "a second CreateMutexW reports 183");
    if (again) CloseHandle(again);
    check(InstanceLock(dir).state() == InstanceLock::State::TakenByAnother, "a second lock is taken by another");
    check(InstanceLock(dir / "other").state() == InstanceLock::State::Held, "another data folder has its own lock");
    first.reset();
  }
  check(InstanceLock(dir).state() == InstanceLock::State::Held, "a released lock can be taken again");
}

void data_folder() {
  _wputenv_s(L"LOCALAPPDATA", L"C:\\Users\\seller\\AppData\\Local");
  check(app_dir() == fs::path(L"C:\\Users\\seller\\AppData\\Local\\Velmora\\Pictora"), "app_dir from LOCALAPPDATA");
  check(lock_name(app_dir()) == test::LOCK_NAMES[0].second, "the lock name of the usual data folder");
  _wputenv_s(L"LOCALAPPDATA", L"");
  _wputenv_s(L"USERPROFILE", L"C:\\Users\\卖家");
  check(app_dir() == fs::path(L"C:\\Users\\卖家\\Velmora\\Pictora"), "app_dir without LOCALAPPDATA");
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("pictora-windows-" + random_hex(6));
  fs::create_directories(dir);
  try {
    vault_round_trip(dir);
    instance_lock(dir);
    data_folder();
    check(!shell_open((dir / "no such folder").string()), "the shell refuses a folder that does not exist");
  } catch (const std::exception& e) {
    check(false, std::string("unexpected failure: ") + e.what());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("windows platform layer: %d checks, %d failed\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
