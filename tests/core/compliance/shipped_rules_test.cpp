// The rule file we ship decides what sellers may say: it must stop the claims marketplaces
// remove listings for, and let ordinary honest briefs through. Each text is screened the way
// a brief is: "input" for every platform, then the four listing scopes for each marketplace.
#include <gtest/gtest.h>

#include <set>
#include <span>

#include "core/compliance/checker.h"
#include "support/listings.h"

namespace pictora {
namespace {

// Stops at the first blocking finding and ignores warnings. When a caller passes by, it receives
// the rule and the matched words for the failure message; it stays untouched if nothing blocks.
bool blocks(const ComplianceChecker& checker, const std::string& text, std::string* by = nullptr) {
  for (const Finding& f : screen_brief_text(checker, text))
    if (f.severity == "block") {
      if (by) *by = f.rule_id + " on '" + f.matched + "'";
      return true;
    }
  return false;
}

TEST(ShippedRules, BlockTheClaimsTheyAreMeantToBlock) {
  const ComplianceChecker checker;
  // Any rule may do the blocking. The test does not name which one, so rules can be split, merged
  // or renamed as long as each text is still stopped.
  const char* const claims[] = {
      "Cures arthritis in two weeks",
      "Treats eczema and psoriasis",
      "Prevents the flu",
      "FDA approved silicone",
      "Clinically proven to work",
      "Antibacterial cutting board",
      "Kills 99.9% of germs",
      "antiviral coating",
      "Best Seller water bottle",
      "#1 rated bottle",
      "Amazon's Choice tumbler",
      "Top-rated pillow",
      "Free shipping today",
      "Limited time offer: 20% off",
      "Money-back guarantee",
      "Leave a 5-star review for a free gift",
      "Visit www.example-shop.com",
      "Email sales@example.com for wholesale",
      "Call +1 415-555-0137",
      "Stanley tumbler dupe",
      "Better than YETI",
      "Disney princess backpack",
      "Cheaper than on Temu",
      "全网最低价保温杯",
      "销量第一的水杯",
      "国家级品质",
      "顶级材质",
      "唯一正品",
      "100%有效防漏",
      "抗菌杯盖，杀菌99.9%",
      "包邮 限时秒杀",
      "好评返现",
      "加微信了解更多",
      "治疗失眠",
  };
  for (const char* claim : claims) EXPECT_TRUE(blocks(checker, claim)) << claim;
}

TEST(ShippedRules, LetHonestBriefsThrough) {
  const ComplianceChecker checker;
  // Several of these sit close to blocked claims: "Dog treats" against "Treats eczema", "cure
  // time" against "Cures arthritis", and 第一次 (first time) against 销量第一 (first in sales). Widening
  // a term to catch more claims is likely to show up here first. Warnings are allowed, as blocks()
  // looks at block findings alone.
  const char* const honest[] = {
      "Travel bottle\nBlue finish\nHeight 24 cm\n",
      "Stainless steel water bottle 750 ml",
      "蓝牙耳机 降噪 长续航",
      "Keeps drinks cold for 24 hours",
      "Insulated steel travel bottle 750 ml, leak-proof lid / 不锈钢保温旅行水瓶 750毫升\n"
      "Double-wall vacuum insulation keeps drinks cold for 24 hours and hot for 12 hours. Powder-coated non-slip "
      "grip; BPA-free lid with a fold-away carry "
      "loop.\n双层真空保温：冷饮保持24小时，热饮保持12小时。防滑粉末涂层外壳，"
      "无双酚A杯盖，可放入车载杯架。\nHeight 26.5 cm, diameter 7.4 cm, weight 380 g / "
      "高26.5厘米，直径7.4厘米，重380克\n",
      "Wireless earbuds with charging case, 30-hour battery, USB-C",
      "Ceramic coffee mug 350 ml, dishwasher safe, microwave safe",
      "Cotton tote bag 38 x 42 cm, reinforced handles",
      "Dog treats with chicken, 500 g",
      "Secure lock and cure time 24 h for the adhesive",
      "儿童保温杯 316不锈钢 500毫升 带吸管",
      "第一次使用前请清洗",
  };
  for (const char* text : honest) {
    std::string by;
    EXPECT_FALSE(blocks(checker, text, &by)) << text << "\nblocked by " << by;
  }
}

using test::Verdict;

// What the gate makes of a text: a block, otherwise a warning, otherwise nothing.
Verdict verdict_of(const ComplianceChecker& checker, const std::string& text, std::string* by) {
  Verdict v = Verdict::Pass;
  for (const Finding& f : screen_brief_text(checker, text)) {
    // A block settles the verdict at once, even after earlier warnings, and by then names the
    // blocking rule.
    if (f.severity == "block") {
      *by = f.rule_id + " on '" + f.matched + "'";
      return Verdict::Block;
    }
    // Any severity other than "block" counts as a warning here. With several warnings, by ends up
    // naming the last one.
    v = Verdict::Warn;
    *by = f.rule_id + " on '" + f.matched + "'";
  }
  return v;
}

const char* name_of(Verdict v) {
  switch (v) {
    case Verdict::Block: return "block";
    case Verdict::Warn: return "warn";
    case Verdict::Pass: return "pass";
  }
  // Reached just for a value outside the three enumerators. Leaving default out of the switch lets
  // the compiler warn when a new verdict has no case.
  return "?";
}

// Uses one checker for the whole table and goes on after a mismatch, so a single run lists each
// wrong verdict together with the rule behind it.
void expect_verdicts(std::span<const test::Listing> listings) {
  const ComplianceChecker checker;
  for (const auto& [text, expected] : listings) {
    // Fresh for each text, so a rule named for an earlier text cannot appear in this one's
    // message. It stays empty on a pass, and the bracketed part is then left out.
    std::string by;
    const Verdict got = verdict_of(checker, text, &by);
    if (got != expected)
      ADD_FAILURE() << name_of(got) << " instead of " << name_of(expected) << ": " << text
                    << (by.empty() ? "" : "  (" + by + ")");
  }
}

TEST(ShippedRules, ListingsGetTheVerdictAReviewerWouldGive) { expect_verdicts(test::LISTINGS); }

// Sellers join the words of a claim with hyphens, several blanks or dots; the claim stays the
// same. A dot that ends a sentence does not join the words around it.
TEST(ShippedRules, ClaimsMatchWhateverJoinsTheirWords) {
  // "best.seller" blocks because its dot stands between two words with no blank. "BPA free.
  // Shipping box" passes although "free-shipping" blocks, because a dot and a blank end the
  // sentence. "No. 1 brand" still blocks with that same dot and blank, so abbreviations must keep
  // working when the sentence rule changes.
  const test::Listing texts[] = {
      {"best  seller", Verdict::Block},
      {"best-seller", Verdict::Block},
      {"Best - Seller", Verdict::Block},
      {"best.seller", Verdict::Block},
      {"F.D.A. approved", Verdict::Block},
      {"F.D.A approved", Verdict::Block},
      {"F D A approved", Verdict::Block},
      {"FDA-approved", Verdict::Block},
      {"clinically-proven formula", Verdict::Block},
      {"money-back-guarantee", Verdict::Block},
      {"free-shipping", Verdict::Block},
      {"limited  time  offer", Verdict::Block},
      {"same-day-delivery", Verdict::Block},
      {"Hello-Kitty lunch box", Verdict::Block},
      {"Louis-Vuitton bag", Verdict::Block},
      {"Harry.Potter wand", Verdict::Block},
      {"mercado-libre seller", Verdict::Block},
      {"knock-off", Verdict::Block},
      {"knock  off", Verdict::Block},
      {"anti  bacterial", Verdict::Block},
      {"anti-microbial coating", Verdict::Block},
      {"weight - loss tea", Verdict::Block},
      {"leave a 5 star review", Verdict::Block},
      {"No. 1 brand", Verdict::Block},
      {"No.1 brand", Verdict::Block},
      {"number-one choice", Verdict::Block},
      {"pest-control spray", Verdict::Block},
      {"non  toxic paint", Verdict::Warn},
      {"eco-friendly", Verdict::Warn},
      {"Made in the U.S.A.", Verdict::Warn},
      {"BPA free. Shipping box included", Verdict::Pass},
      {"Keeps coffee hot. Selling the lid separately", Verdict::Warn},
      {"Hair ties for thick hair. Growth chart included", Verdict::Pass},
  };
  expect_verdicts(texts);
}

TEST(ShippedRules, AreAProductNotAPlaceholder) {
  const ComplianceChecker checker;
  EXPECT_TRUE(checker.meta().contains("version"));
  EXPECT_TRUE(checker.meta().contains("description"));
  std::set<std::string> ids;
  bool image_rule = false;
  for (const Json& r : checker.rules()) {
    // insert() reports false in its second value when the id is already in the set. Findings refer
    // to a rule by id, so a repeated id would leave unclear which rule was meant.
    EXPECT_TRUE(ids.insert(r.at("id").get<std::string>()).second) << "duplicate id " << r.at("id");
    // These keys are required in each rule, even one that matches no text.
    for (const char* key : {"name", "severity", "scope", "platforms", "reason", "fix"})
      EXPECT_TRUE(r.contains(key)) << r.at("id") << " lacks " << key;
    // The spelling must be exact: a report counts "block" but not "Block", so a capital letter
    // would let a claim through. A missing severity fails here too.
    const std::string severity = r.value("severity", "");
    EXPECT_TRUE(severity == "block" || severity == "warn") << r.at("id");
    // image_check files its findings under this id, so the rule has to exist. Match "none" marks
    // it as a rule without terms to look for in text.
    if (r.at("id") == "image_risk_elements") image_rule = r.value("match", "") == "none";
  }
  EXPECT_TRUE(image_rule);
  // A lower limit, not an exact count: adding rules needs no change here, while a rule file cut
  // down by accident fails.
  EXPECT_GE(ids.size(), 60u);
}

}  // namespace
}  // namespace pictora
