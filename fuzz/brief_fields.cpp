// Brief validation over the seller's text fields: any text is accepted, refused with a reason,
// or blocked with the words to change; nothing else escapes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "core/utils/json.h"
#include "core/utils/user_error.h"
#include "core/utils/utf8.h"
#include "engine/validation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  pictora::Json brief = {
      {"facts_confirmed", true}, {"rights_confirmed", true}, {"platforms", {"amazon"}}, {"style", "studio"}};
  for (const char* field : {"title", "features", "dimensions", "scene"})
    brief[field] = pictora::utf8::drop_invalid(in.ConsumeRandomLengthString(400));
  try {
    pictora::brief_problems(brief);
    pictora::validate_brief(brief);
  } catch (const pictora::BlockedBrief& e) {
    if (e.screening.blocks.empty()) __builtin_trap();  // a refusal always names what blocks
  } catch (const pictora::UserError&) {
  }
  return 0;
}
