#include "desktop/platform.h"

#include <cstdlib>
#include <stdexcept>

#include "core/utils/digest.h"
#include "core/utils/files.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace pictora {
namespace {

#ifdef _WIN32
// The wide form: a narrow environment on Windows is in the ANSI code page and would mangle a
// folder named in another script.
std::filesystem::path env_path(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}
#else
std::filesystem::path env_path(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}
#endif

}  // namespace

std::filesystem::path app_dir() {
#ifdef _WIN32
  std::filesystem::path base = env_path(L"LOCALAPPDATA");
  if (base.empty()) base = env_path(L"USERPROFILE");
#else
  std::filesystem::path base = env_path("LOCALAPPDATA");
  if (base.empty()) base = env_path("XDG_DATA_HOME");
  if (base.empty() && !env_path("HOME").empty()) base = env_path("HOME") / ".local" / "share";
#endif
  return base / "Velmora" / "Pictora";
}

std::string lock_name(const std::filesystem::path& data_dir) {
  std::string text = path_text(data_dir);  // the folder's text as UTF-8 on every system
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return "Velmora-" + sha256_hex(text).substr(0, 20);
}

#ifdef _WIN32

InstanceLock::InstanceLock(const std::filesystem::path& data_dir) {
  const std::wstring name = L"Local\\" + std::filesystem::path(lock_name(data_dir)).wstring();
  handle_ = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!handle_) throw std::runtime_error(LOCK_FAILED);
  if (GetLastError() == ERROR_ALREADY_EXISTS) state_ = State::TakenByAnother;
}

// The handle is the lock; the system also releases it when the process ends.
InstanceLock::~InstanceLock() {
  if (handle_) CloseHandle(handle_);
}

bool shell_open(const std::string& target) {
  const std::filesystem::path wide = path_from_text(target);
  // ShellExecuteW reports success as a value above 32.
  const auto result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

std::string raise_channel(const std::filesystem::path& data_dir) { return lock_name(data_dir) + "-raise"; }

#else

namespace {

// The user's runtime folder (only the user can enter it); without one, the data folder itself,
// made now for the user alone. A shared temporary folder would let another user take the
// names first and keep the workbench from starting.
std::filesystem::path runtime_dir(const std::filesystem::path& data_dir) {
  const std::filesystem::path dir = env_path("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (!dir.empty() && std::filesystem::is_directory(dir, ec)) return dir;
  return ensure_dir(data_dir, Access::Private);
}

}  // namespace

std::string raise_channel(const std::filesystem::path& data_dir) {
  return path_text(runtime_dir(data_dir) / (lock_name(data_dir) + ".raise"));
}

InstanceLock::InstanceLock(const std::filesystem::path& data_dir) {
  std::filesystem::path file;
  try {
    file = runtime_dir(data_dir) / (lock_name(data_dir) + ".lock");
  } catch (const std::exception&) {
    throw std::runtime_error(LOCK_FAILED);
  }
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) throw std::runtime_error(LOCK_FAILED);
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    if (err != EWOULDBLOCK) throw std::runtime_error(LOCK_FAILED);
    state_ = State::TakenByAnother;
  }
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the file releases the lock
}

#endif

}  // namespace pictora
