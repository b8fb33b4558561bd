/*
 * Checks setup_logger by its visible effects: the object returned, the text on standard output and
 * the content of the log file. A name that was set up before gives back the earlier logger, so
 * each test uses a name of its own.
 */
#include "core/utils/logger.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/utils/files.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

TEST(SetupLogger, SecondSetupReturnsTheSameLoggerUnchanged) {
  test::TempDir dir;
  Logger& first = setup_logger("logger-twice", dir / "logs/a.log", false);
  Logger& second = setup_logger("logger-twice", dir / "logs/b.log", true);
  EXPECT_EQ(&first, &second);
  // Console and file, both from the first call; an output added by the repeated call would raise
  // the count.
  EXPECT_EQ(second.output_count(), 2u);
  EXPECT_EQ(second.level(), LogLevel::Info);
  EXPECT_FALSE(fs::exists(dir / "logs/b.log"));
}

TEST(SetupLogger, FileReceivesWhatPassesTheLoggerThresholdInTheLineFormat) {
  test::TempDir dir;
  const auto path = dir / "deep/folder/run.log";
  Logger& log = setup_logger("logger-file", path, false);
  ::testing::internal::CaptureStdout();
  log.debug("hidden");
  log.info("Export finished");
  log.critical("蓝牙 failed");
  const std::string console = ::testing::internal::GetCapturedStdout();
  const std::string file = read_file(path);
  EXPECT_EQ(console, file);
  // regex_match must cover the whole text, so a leaked debug line fails the test as well.
  const std::regex line(R"(\d\d:\d\d:\d\d \[INFO\] Export finished\n\d\d:\d\d:\d\d \[CRITICAL\] 蓝牙 failed\n)");
  EXPECT_TRUE(std::regex_match(file, line)) << file;
}

TEST(SetupLogger, VerboseLetsDebugThrough) {
  Logger& log = setup_logger("logger-verbose", std::nullopt, true);
  ::testing::internal::CaptureStdout();
  log.debug("details");
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[DEBUG] details"), std::string::npos);
}

}  // namespace
}  // namespace pictora
