/*
 * Sends lines through loggers and compares what reaches the console with what reaches the log
 * file. Loggers are kept by name for the whole process, so the tests use different names; reusing
 * one would return a logger with its earlier outputs and level. Keys to hide are registered apart
 * from any logger, and must be registered before the line that quotes them is logged.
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
  // Path and verbosity count only at the first setup of a name. The outputs stay at two, console
  // and file, the level stays Info despite the verbose flag, and b.log is not even created.
  Logger& second = setup_logger("logger-twice", dir / "logs/b.log", true);
  EXPECT_EQ(&first, &second);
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
  // The logger is still open here, so its lines must reach the file as they are logged and not
  // when it closes.
  const std::string file = read_file(path);
  EXPECT_EQ(console, file);
  const std::regex line(R"(\d\d:\d\d:\d\d \[INFO\] Export finished\n\d\d:\d\d:\d\d \[CRITICAL\] 蓝牙 failed\n)");
  // regex_match must cover the whole text, so an extra line, such as the hidden debug one, would
  // fail.
  EXPECT_TRUE(std::regex_match(file, line)) << file;
}

TEST(SetupLogger, VerboseLetsDebugThrough) {
  // Without a path the logger writes to the console alone.
  Logger& log = setup_logger("logger-verbose", std::nullopt, true);
  ::testing::internal::CaptureStdout();
  log.debug("details");
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[DEBUG] details"), std::string::npos);
}

// The last line of defence: whatever a failure text quotes, a key the process holds never
// reaches a log line, in any of the forms an echoing peer sends it back in.
TEST(SetupLogger, EveryLineShowsTheKeysTheProcessHoldsAsTheMask) {
  test::TempDir dir;
  const auto path = dir / "keys.log";
  Logger& log = setup_logger("logger-keys", path, false);
  // Chosen so that its encoded forms differ: slash, plus, space and ampersand change in a URL, the
  // quote changes in JSON, and é changes in a URL and in ASCII-only JSON.
  const std::string order_key = "ord/Key+9 \"é\"&=";
  const std::string gemini_key = "AIzaSyD-echoed_0123456789";
  hide_in_logs(" " + order_key + "\n");  // as typed, before the strip that sends it
  hide_in_logs(gemini_key);
  hide_in_logs("k");  // no key of either service; hiding it would blank every "k"
  const std::pair<std::string, std::string> cases[] = {
      {"header echoed: x-goog-api-key: " + gemini_key, "header echoed: x-goog-api-key: " + std::string(LOG_MASK)},
      {"sent: " + order_key + ".", "sent: " + std::string(LOG_MASK) + "."},
      {"url: token=ord%2FKey%2B9%20%22%C3%A9%22%26%3D&x", "url: token=" + std::string(LOG_MASK) + "&x"},
      {"url, lower case: ord%2fKey%2b9%20%22%c3%a9%22%26%3d", "url, lower case: " + std::string(LOG_MASK)},
      {R"(json: {"key": "ord/Key+9 \"é\"&="})", "json: {\"key\": \"" + std::string(LOG_MASK) + "\"}"},
      {R"(ascii json: "ord/Key+9 \"\u00e9\"&=")", "ascii json: \"" + std::string(LOG_MASK) + "\""},
      {"twice: " + gemini_key + gemini_key, "twice: " + std::string(LOG_MASK) + std::string(LOG_MASK)},
      {"kept: keys and kinds", "kept: keys and kinds"},
  };
  ::testing::internal::CaptureStdout();
  for (const auto& [line, shown] : cases) log.error(line);
  const std::string console = ::testing::internal::GetCapturedStdout();
  const std::string file = read_file(path);
  EXPECT_EQ(console, file);
  std::size_t at = 0;
  for (const auto& [line, shown] : cases) {
    const std::size_t end = file.find('\n', at);
    // Must stop the test: going on from npos would wrap the next start to 0 and read the first
    // line again.
    ASSERT_NE(end, std::string::npos) << line;
    // sizeof counts the literal's closing NUL, hence the -1. The prefix is 17 characters, 8 of
    // them the time, and cutting it by length avoids depending on the clock.
    EXPECT_EQ(file.substr(at, end - at).substr(sizeof "00:00:00 [ERROR] " - 1), shown) << line;
    at = end + 1;
  }
  // The same masking can be had without a logger.
  EXPECT_EQ(without_secrets("at " + gemini_key), "at " + std::string(LOG_MASK));
}

}  // namespace
}  // namespace pictora
