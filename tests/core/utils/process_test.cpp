/*
 * Runs small system programs through run_cmd and checks the status, both output streams and the
 * time-out. It needs a POSIX system with sh, printf and sleep.
 */
#include "core/utils/process.h"

#include <gtest/gtest.h>

namespace pictora {
namespace {

TEST(RunCmd, CapturesOutputAndErrorSeparatelyWithoutAShell) {
  const CommandResult r = run_cmd({"sh", "-c", "printf 'out 蓝'; printf err >&2; exit 3"});
  EXPECT_EQ(r.returncode, 3);
  EXPECT_EQ(r.stdout_text, "out 蓝");
  EXPECT_EQ(r.stderr_text, "err");
  EXPECT_EQ(r.args.front(), "sh");
}

TEST(RunCmd, PassesArgumentsLiterally) {
  const CommandResult r = run_cmd({"printf", "%s|", "a b", "$HOME", ";", "*"});
  EXPECT_EQ(r.stdout_text, "a b|$HOME|;|*|");
}

TEST(RunCmd, DropsBytesThatAreNotUtf8) {
  // printf turns the octal escapes into bytes: 377 never occurs in UTF-8, 342 202 starts a
  // three-byte character that the c cuts short, and 303 251 is é.
  const CommandResult r = run_cmd({"printf", "a\\377b\\342\\202c\\303\\251"});
  EXPECT_EQ(r.returncode, 0);
  EXPECT_EQ(r.stdout_text, "abcé");
}

TEST(RunCmd, KillsTheProgramAndFailsWhenTheTimeOutPasses) {
  EXPECT_THROW(run_cmd({"sleep", "5"}, 0.2), CommandTimeout);
  // Closing its output does not let a program outlive the time-out.
  EXPECT_THROW(run_cmd({"sh", "-c", "exec >&- 2>&-; sleep 5"}, 0.2), CommandTimeout);
}

TEST(RunCmd, FailsWhenTheProgramCannotStart) {
  EXPECT_THROW(run_cmd({"/no/such/program"}), CommandError);
  EXPECT_THROW(run_cmd({}), CommandError);
}

// SIGTERM is signal 15, hence -15.
TEST(RunCmd, ReportsASignalAsANegativeStatus) { EXPECT_EQ(run_cmd({"sh", "-c", "kill -TERM $$"}).returncode, -15); }

}  // namespace
}  // namespace pictora
