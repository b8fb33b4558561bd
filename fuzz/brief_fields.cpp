// Brief validation over the seller's text fields: any text is accepted, refused with a reason,
// or blocked with the words to change; nothing else escapes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "core/utils/user_error.h"
#include "core/utils/utf8.h"
#include "engine/validation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  pictora::Brief brief;
  brief.platforms = {"amazon"};
  brief.style = "studio";
  brief.facts_confirmed = brief.rights_confirmed = true;
  for (std::string* field : {&brief.title, &brief.features, &brief.dimensions, &brief.scene})
    *field = pictora::utf8::drop_invalid(in.ConsumeRandomLengthString(400));
  try {
    pictora::brief_problems(brief);
    pictora::validate_brief(brief);
  } catch (const pictora::BlockedBrief& e) {
    if (e.screening.blocks.empty()) __builtin_trap();  // a refusal always names what blocks
  } catch (const pictora::UserError&) {
  }
  return 0;
}
