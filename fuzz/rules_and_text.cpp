// A rule file and a text to screen: the file is refused or compiled, and the text is screened
// (all copies) without anything but a ComplianceError for a pattern past its match limits.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "core/compliance/checker.h"
#include "core/utils/files.h"
#include "core/utils/utf8.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string text = pictora::utf8::drop_invalid(in.ConsumeRandomLengthString(300));
  const auto path = pictora::fuzz::scratch() / "rules.json";
  pictora::write_file(path, in.ConsumeRemainingBytesAsString());
  std::unique_ptr<pictora::ComplianceChecker> checker;
  try {
    checker = std::make_unique<pictora::ComplianceChecker>(path);
  } catch (const std::exception&) {
    return 0;  // an unusable rule file is refused
  }
  try {
    pictora::screen_brief_forms(*checker, text);
  } catch (const pictora::ComplianceError&) {
  }
  return 0;
}
