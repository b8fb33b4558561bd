// A folder that exists and refuses new files from whoever runs the tests, root included: root
// writes through any permission, so for root it is a read-only file system mounted over the
// folder, and for any other user the folder without its write permission.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace pictora::test {

class RefusingFolder {
 public:
  explicit RefusingFolder(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_);
    if (::geteuid() != 0) {
      std::filesystem::permissions(path_,
                                   std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                       std::filesystem::perms::others_write,
                                   std::filesystem::perm_options::remove);
      refuses_ = true;
    } else {
      mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
      refuses_ = mounted_;
    }
  }
  RefusingFolder(const RefusingFolder&) = delete;
  RefusingFolder& operator=(const RefusingFolder&) = delete;
  ~RefusingFolder() {
    std::error_code ec;
    if (mounted_)
      ::umount2(path_.c_str(), MNT_DETACH);
    else
      std::filesystem::permissions(path_, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
  }

  // False for root without the right to mount: nothing refuses root's files then.
  bool refuses() const noexcept { return refuses_; }
  static constexpr const char* kCannot = "a folder that refuses root's files needs the right to mount";

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  bool refuses_ = false;
};

}  // namespace pictora::test
