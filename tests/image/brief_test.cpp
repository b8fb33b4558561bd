// The brief's stored form: the exact text the ledger, the manifest and the cloud request hold,
// and the lenient reading of whatever JSON a file or an older row gives.
#include "image/brief.h"

#include <gtest/gtest.h>

#include <string>

#include "core/utils/json.h"

namespace pictora {
namespace {

// Builds the sample that is written with to_json and dump_json and compared with literal text,
// then read back with brief_from_json and compared with itself. The lenient reading cases start
// from an empty Brief instead. Each call returns a fresh value, so the tests share no state.
Brief filled() {
  Brief b;
  b.sku = "TB-1";
  // The quotes must come out escaped, while the Chinese characters are stored as they are.
  b.title = "保温杯 \"500\"";
  b.features = "Blue finish";
  b.dimensions = "Height 24 cm";
  b.scene = "";
  b.platforms = {"amazon", "temu"};
  b.style = "studio";
  b.facts_confirmed = true;
  // Differs from facts_confirmed, so swapping the two flags would show.
  b.rights_confirmed = false;
  return b;
}

TEST(BriefJson, StoredTextHasEveryMemberInTheBriefsOrder) {
  EXPECT_EQ(dump_json(to_json(filled()), JsonLayout::OneLine),
            R"({"sku": "TB-1", "title": "保温杯 \"500\"", "features": "Blue finish", "dimensions": "Height 24 cm", )"
            R"("scene": "", "platforms": ["amazon", "temu"], "style": "studio", "facts_confirmed": true, )"
            R"("rights_confirmed": false})");
  // No member is dropped for being empty: the list is written as [] and the flags as false.
  EXPECT_EQ(dump_json(to_json(Brief{}), JsonLayout::OneLine),
            R"({"sku": "", "title": "", "features": "", "dimensions": "", "scene": "", "platforms": [], )"
            R"("style": "", "facts_confirmed": false, "rights_confirmed": false})");
}

TEST(BriefJson, TheStoredFormReadsBackUnchanged) {
  EXPECT_EQ(brief_from_json(to_json(filled())), filled());
  const std::string stored = dump_json(to_json(filled()), JsonLayout::OneLine);
  // Goes through real text, so an escaped quote must parse to a plain one and be escaped again.
  EXPECT_EQ(dump_json(to_json(brief_from_json(parse_json(stored, "brief"))), JsonLayout::OneLine), stored);
}

TEST(BriefJson, ReadsWhatTheJsonFormHasAlwaysAccepted) {
  // Members a case leaves alone keep their defaults, so a value read into the wrong member fails
  // too.
  const auto with = [](auto change) {
    Brief b;
    change(b);
    return b;
  };
  struct Case {
    const char* name;
    const char* json;
    Brief expected;
  };
  const Case cases[] = {
      {"not an object", R"(["title"])", Brief{}},
      {"missing and null members are empty", R"({"title": null, "platforms": null, "facts_confirmed": null})", Brief{}},
      {"a text member that is not text reads as its JSON text", R"({"title": 12, "sku": true})",
       with([](Brief& b) { b.title = "12", b.sku = "True"; })},
      {"a platform that is not text is no template's key", R"({"platforms": ["amazon", 3]})", with([](Brief& b) {
         // The 3 becomes an empty string and keeps its place, so the list still has two entries.
         b.platforms = {"amazon", ""};
       })},
      {"platforms that are not a list are none", R"({"platforms": "amazon"})", Brief{}},
      {"a style that is not text is none", R"({"style": 1})", Brief{}},
      {"confirmations by truthiness", R"({"facts_confirmed": 1, "rights_confirmed": "yes"})",
       with([](Brief& b) { b.facts_confirmed = b.rights_confirmed = true; })},
      {"false confirmations", R"({"facts_confirmed": 0, "rights_confirmed": ""})", Brief{}},
  };
  for (const Case& c : cases) EXPECT_EQ(brief_from_json(parse_json(c.json, "brief")), c.expected) << c.name;
}

}  // namespace
}  // namespace pictora
