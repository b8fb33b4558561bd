// A small argument reader for pictora-cli: positionals plus "--name value" options.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/utils/files.h"

namespace pictora::cli {

// Separates mistakes on the command line from failures of the work: main catches this type first
// and answers with status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;

  // Reads argv[first..]; every option named in `known` takes one value.
  static Args parse(int argc, char** argv, int first, const std::set<std::string>& known) {
    Args a;
    for (int i = first; i < argc; ++i) {
      const std::string arg = argv[i];
      // A bare "--", "-" and "-x" all count as positionals.
      if (arg.rfind("--", 0) != 0 || arg == "--") {
        a.positional.push_back(arg);
        continue;
      }
      if (!known.count(arg)) throw UsageError("unknown option " + arg);
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      // Takes the next word whatever it looks like: "--out --model-dir" stores "--model-dir" under
      // "--out". A repeated option keeps its last value.
      a.options[arg] = argv[++i];
    }
    return a;
  }

  std::optional<std::string> get(const std::string& name) const {
    const auto it = options.find(name);
    return it == options.end() ? std::nullopt : std::optional(it->second);
  }

  // Only absence throws; an option given as an empty string passes.
  std::string require(const std::string& name) const {
    auto v = get(name);
    if (!v) throw UsageError(name + " is required");
    return *v;
  }

  // A path given as an argument, which is UTF-8 on every system: never read in Windows' narrow
  // code page, which would name another file.
  std::optional<std::filesystem::path> path(const std::string& name) const {
    const auto v = get(name);
    return v ? std::optional(path_from_text(*v)) : std::nullopt;
  }
  std::filesystem::path require_path(const std::string& name) const { return path_from_text(require(name)); }
  std::filesystem::path positional_path(std::size_t i) const { return path_from_text(positional.at(i)); }
};

}  // namespace pictora::cli
