// What the workbench needs of the operating system: the per-user data folder and the lock that
// keeps one workbench per user and data folder. Windows calls the system; Linux has stand-ins
// that behave the same way for the seller.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace pictora {

// The data folder: LOCALAPPDATA (else the home folder; on Linux, XDG_DATA_HOME or
// ~/.local/share first) followed by "Velmora" and "Pictora". Creates nothing.
std::filesystem::path app_dir();

// "Velmora-" followed by the first 20 hexadecimal digits of the SHA-256 of the data folder's
// text; Windows puts it in the logon's namespace as "Local\Velmora-...".
std::string lock_name(const std::filesystem::path& data_dir);

// A second workbench on the same data folder would turn the first one's running task into
// "attention" and could resume it, paying twice: only one may hold this lock.
class InstanceLock {
 public:
  enum class State { Held, TakenByAnother };

  // Takes the lock for the data folder and holds it until the object is destroyed (the
  // workbench keeps it for the life of the process). Throws std::runtime_error with "Could
  // not establish single-instance lock." when no lock can be made at all.
  explicit InstanceLock(const std::filesystem::path& data_dir);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  State state() const noexcept { return state_; }

 private:
  State state_ = State::Held;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

inline constexpr const char* LOCK_FAILED = "Could not establish single-instance lock.";

// Where a second start asks the running workbench of the same data folder to come to the
// front: a local socket beside the lock (Linux), a named pipe (Windows).
std::string raise_channel(const std::filesystem::path& data_dir);

// Texts that name the platform's own account and key store.
#ifdef _WIN32
inline constexpr const char* BETA_HEADING =
    "Product image packs · 商品图工作台 | Windows beta: review before publishing · 测试版：人工复核后再发布";
inline constexpr const char* REMEMBER_CAPTION =
    "Remember on this Windows account (DPAPI encrypted) / 在本 Windows 用户下加密保存密钥";
inline constexpr const char* ALREADY_RUNNING =
    "Already running for this Windows account / 当前 Windows 用户已打开本软件。";
#else
inline constexpr const char* BETA_HEADING =
    "Product image packs · 商品图工作台 | Beta: review before publishing · 测试版：人工复核后再发布";
inline constexpr const char* REMEMBER_CAPTION =
    "Remember, encrypted with your login keyring / 用登录密钥环加密保存密钥";
inline constexpr const char* ALREADY_RUNNING = "Already running for this user / 当前用户已打开本软件。";
#endif

#ifdef _WIN32
// Opens a folder in Explorer or an address in the default browser (`target` in UTF-8); false
// when the shell refuses.
bool shell_open(const std::string& target);
#endif

}  // namespace pictora
