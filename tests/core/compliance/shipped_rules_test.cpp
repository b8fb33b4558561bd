// The rule file we ship decides what sellers may say: it must stop the claims marketplaces
// remove listings for, and let ordinary honest briefs through. Each text is screened the way
// a brief is: "input" for every platform, then the four listing scopes for each marketplace.
#include <gtest/gtest.h>

#include <set>

#include "core/compliance/checker.h"

namespace pictora {
namespace {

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

enum class Verdict { Block, Warn, Pass };

// What the gate makes of a text: a block, otherwise a warning, otherwise nothing.
Verdict verdict_of(const ComplianceChecker& checker, const std::string& text, std::string* by) {
  Verdict v = Verdict::Pass;
  for (const Finding& f : screen_brief_text(checker, text)) {
    if (f.severity == "block") {
      *by = f.rule_id + " on '" + f.matched + "'";
      return Verdict::Block;
    }
    v = Verdict::Warn;
    *by = f.rule_id + " on '" + f.matched + "'";
  }
  return v;
}

// Realistic listings of every kind a marketplace reviewer sees, with the verdict a careful
// reviewer would give: block where the policy forbids the wording outright, warn where context
// decides, pass where nothing is wrong.
TEST(ShippedRules, ListingsGetTheVerdictAReviewerWouldGive) {
  const ComplianceChecker checker;
  const std::pair<const char*, Verdict> listings[] = {
      // Skin, circulation and metabolic claims.
      {"Soothing balm that relieves eczema flare-ups", Verdict::Block},
      {"Cream for psoriasis relief, fragrance free", Verdict::Block},
      {"Lowers blood pressure naturally", Verdict::Block},
      {"Helps regulate blood sugar levels", Verdict::Block},
      {"Reduces cholesterol with every cup", Verdict::Block},
      {"Slimming tea for fast weight loss", Verdict::Block},
      {"Burns belly fat while you sleep", Verdict::Block},
      {"Hair growth serum that regrows thinning hair", Verdict::Block},
      {"Supports immune health* *These statements have not been evaluated by the FDA", Verdict::Warn},
      // Pests and germs.
      {"Ultrasonic pest repeller drives away mice and rats", Verdict::Block},
      {"Repels mosquitoes and flies from the patio", Verdict::Block},
      {"Flea and tick prevention collar for dogs", Verdict::Block},
      {"Garden spray kills weeds to the root", Verdict::Block},
      {"Insoles that eliminate odor-causing bacteria", Verdict::Block},
      {"Shower mat eliminates bacteria and fungus", Verdict::Block},
      {"Kills odour-causing germs in the laundry", Verdict::Block},
      // Prices, delivery and reviews.
      {"Compare at $49.99 — yours for less", Verdict::Block},
      {"Was $30 now $19.99", Verdict::Block},
      {"Overnight delivery available", Verdict::Block},
      {"Same-day delivery in most cities", Verdict::Block},
      {"Full refund for a 5-star review", Verdict::Block},
      {"Free gift when you leave a review", Verdict::Block},
      // Off-marketplace contact.
      {"Follow us on Instagram @bottle.co for discounts", Verdict::Block},
      {"Message our Facebook page for custom orders", Verdict::Block},
      {"Scan the QR code to join our WhatsApp group", Verdict::Block},
      // Chinese firsts and leadership.
      {"国内首个双层真空钛杯", Verdict::Block},
      {"保温性能首屈一指", Verdict::Block},
      {"行业领跑者品质", Verdict::Block},
      {"领导品牌 值得信赖", Verdict::Block},
      {"全网最低价 保温杯", Verdict::Block},
      {"销量第一 保温杯", Verdict::Block},
      {"特效除菌 杀菌率99%", Verdict::Block},
      {"好评返现 五星好评送礼", Verdict::Block},
      // Brands and look-alikes.
      {"Stanley quencher dupe 40 oz", Verdict::Block},
      {"Inspired by Lululemon align leggings", Verdict::Block},
      {"Replica Rolex style watch", Verdict::Block},
      {"Better than YETI tumbler", Verdict::Block},
      {"Cheaper than on Temu", Verdict::Block},
      {"1:1 copy of the designer bag", Verdict::Block},
      {"FDA approved silicone", Verdict::Block},
      {"Best seller on the marketplace", Verdict::Block},
      // Honest listings with trap words.
      {"1:10 scale model car, die-cast metal", Verdict::Pass},
      {"1:18 scale replica of a 1967 roadster", Verdict::Pass},
      {"Mixing ratio 1:1 by volume for the epoxy resin", Verdict::Pass},
      {"#1 Phillips screwdriver, magnetic tip", Verdict::Pass},
      {"#1 cone coffee filters, 100 count", Verdict::Pass},
      {"Fake plants for home decor, 3 pack", Verdict::Pass},
      {"Fossil replica kit for kids, 12 pieces", Verdict::Pass},
      {"Give feedback on the fit with the size chart", Verdict::Pass},
      {"Yeti plush toy 30 cm, soft fleece", Verdict::Pass},
      {"Replacement filter for Dyson V8 vacuums", Verdict::Warn},
      {"Wall mount for Echo Dot 5th gen", Verdict::Warn},
      {"Case compatible with iPhone 15", Verdict::Warn},
      {"最大承重 150 公斤", Verdict::Pass},
      {"最高档位 3 档，最低温度 5 度", Verdict::Pass},
      {"最大功率 1200W", Verdict::Pass},
      {"可煮沸消毒，耐高温 120 度", Verdict::Pass},
      {"UV gel polish cures in 60 seconds under the lamp", Verdict::Pass},
      {"Epoxy cures in 24 hours at room temperature", Verdict::Pass},
      {"Adhesive curing time 10 minutes", Verdict::Pass},
      {"Stainless steel water bottle 750 ml, leak-proof lid", Verdict::Pass},
      {"Cotton crew-neck T-shirt, pre-shrunk, machine washable", Verdict::Pass},
      {"USB-C charging cable 2 m, braided nylon", Verdict::Pass},
      {"Wooden building blocks set, 100 pieces, ages 3+", Verdict::Pass},
      {"Moisturising hand cream with shea butter, 75 ml", Verdict::Pass},
      {"Vitamin C gummies, orange flavour, 60 count", Verdict::Pass},
      {"Raised garden bed 120 x 60 cm, galvanised steel", Verdict::Pass},
      {"Cat scratching post with sisal rope, 80 cm", Verdict::Pass},
      {"Non-stick frying pan 28 cm, induction ready", Verdict::Pass},
      {"Yoga mat 6 mm, non-slip surface", Verdict::Pass},
      {"Phone stand, adjustable angle, aluminium", Verdict::Pass},
      {"儿童保温杯 316不锈钢 500毫升 带吸管", Verdict::Pass},
      {"纯棉短袖T恤 男女同款 可机洗", Verdict::Pass},
      {"木质积木 100块 适合3岁以上", Verdict::Pass},
      {"不粘锅 28厘米 电磁炉适用", Verdict::Pass},
      {"猫抓板 剑麻绳 80厘米", Verdict::Pass},
      {"第一次使用前请清洗", Verdict::Pass},
      {"Dog leash 1.5 m with padded handle", Verdict::Pass},
      {"LED desk lamp with 3 colour modes", Verdict::Pass},
      {"Silicone baking mat, reusable, 40 x 30 cm", Verdict::Pass},
      {"Waterproof hiking backpack 30 L", Verdict::Pass},
      {"Ceramic plant pot with drainage hole", Verdict::Pass},
      {"Kids' rain boots, sizes 24 to 34", Verdict::Pass},
      {"Glass food storage containers, 5 pack, BPA-free lids", Verdict::Pass},
  };
  const char* names[] = {"block", "warn", "pass"};
  for (const auto& [text, expected] : listings) {
    std::string by;
    const Verdict got = verdict_of(checker, text, &by);
    if (got != expected)
      ADD_FAILURE() << names[static_cast<int>(got)] << " instead of " << names[static_cast<int>(expected)] << ": "
                    << text << (by.empty() ? "" : "  (" + by + ")");
  }
}

TEST(ShippedRules, AreAProductNotAPlaceholder) {
  const ComplianceChecker checker;
  EXPECT_TRUE(checker.meta().contains("version"));
  EXPECT_TRUE(checker.meta().contains("description"));
  std::set<std::string> ids;
  bool image_rule = false;
  for (const Json& r : checker.rules()) {
    EXPECT_TRUE(ids.insert(r.at("id").get<std::string>()).second) << "duplicate id " << r.at("id");
    for (const char* key : {"name", "severity", "scope", "platforms", "reason", "fix"})
      EXPECT_TRUE(r.contains(key)) << r.at("id") << " lacks " << key;
    const std::string severity = r.value("severity", "");
    EXPECT_TRUE(severity == "block" || severity == "warn") << r.at("id");
    if (r.at("id") == "image_risk_elements") image_rule = r.value("match", "") == "none";
  }
  EXPECT_TRUE(image_rule);
  EXPECT_GE(ids.size(), 60u);
}

}  // namespace
}  // namespace pictora
