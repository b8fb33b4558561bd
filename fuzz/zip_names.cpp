// The ZIP writer's member names: any names are written and read back unchanged, or refused.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "core/utils/zip.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> names, contents;
  const int count = in.ConsumeIntegralInRange(1, 6);
  for (int i = 0; i < count; ++i) {
    names.push_back(in.ConsumeRandomLengthString(80));
    contents.push_back(in.ConsumeRandomLengthString(200));
  }
  std::vector<pictora::ZipMember> members;
  for (int i = 0; i < count; ++i) members.push_back({names[i], contents[i], nullptr});
  const auto path = pictora::fuzz::scratch() / "pack.zip";
  try {
    pictora::write_zip(path, members);
  } catch (const std::exception&) {
    return 0;  // refused names write nothing
  }
  const std::vector<std::string> stored = pictora::zip_names(path);
  if (stored != names) __builtin_trap();
  // The first member of each name is the one read back.
  for (int i = count - 1; i >= 0; --i) {
    bool first = true;
    for (int j = 0; j < i; ++j) first = first && names[j] != names[i];
    if (first && pictora::zip_member(path, names[i]) != contents[i]) __builtin_trap();
  }
  return 0;
}
