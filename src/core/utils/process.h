#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace pictora {

struct CommandResult {
  std::vector<std::string> args;
  int returncode = 0;  // the exit status, or minus the signal number that ended the program
  std::string stdout_text;
  std::string stderr_text;
};

class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CommandTimeout : public CommandError {
 public:
  using CommandError::CommandError;
};

// Runs cmd[0] (looked up on PATH) with cmd[1..] directly, never through a shell. Standard input
// is inherited; output and error are captured apart, with bytes that are not UTF-8 dropped.
// A non-zero exit is returned. Throws CommandError when the program cannot start and
// CommandTimeout (after killing it) when `timeout_s` passes.
CommandResult run_cmd(const std::vector<std::string>& cmd, double timeout_s = 120);

// Sets a variable of this process's environment, read back by std::getenv (on Windows the C
// runtime's copy, in the same code page). An existing value stays unless `replace`.
void set_env(const std::string& name, const std::string& value, bool replace = true);

// Libraries loaded while the program runs come from its own folder and the system's alone, never
// from the working folder or PATH, where anyone may have put one of the same name. Windows only;
// called first in main.
void limit_library_search();

}  // namespace pictora
