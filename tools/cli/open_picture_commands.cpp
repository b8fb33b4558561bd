#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "commands.h"

namespace pictora::cli {
namespace {

// Beside the program in the build tree and in the package alike: bin/../lib/pictora. Found from
// the program's own file, never from the working folder or the environment.
std::filesystem::path module_path() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) throw std::runtime_error("cannot find the program's own folder");
  self[n] = '\0';
  return std::filesystem::path(self).parent_path().parent_path() / "lib" / "pictora" / PICTURE_MODULE;
}

}  // namespace

const PictureCommands& picture_commands() {
  static const PictureCommands* commands = [] {
    const std::filesystem::path path = module_path();
    // The module binds its own symbols at load (it is linked so); lazily, the sixty libraries it
    // brings keep binding theirs as they are called, as at a program's start. Binding all of
    // theirs at once would add about 30 ms to every picture command.
    void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) throw std::runtime_error(std::string("cannot load the picture commands: ") + ::dlerror());
    const auto* table = static_cast<const PictureCommands*>(::dlsym(module, "pictora_cli_picture_commands"));
    if (!table) throw std::runtime_error("the picture commands' module has no command table: " + path.string());
    return table;
  }();
  return *commands;
}

}  // namespace pictora::cli
