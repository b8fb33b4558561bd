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

// Says whether at least one finding for the text has severity "block"; warnings alone give false.
// When `by` is given it receives the rule id and the matched words of that finding, and it stays
// untouched when the result is false, so the caller should pass an empty string. With the default
// null pointer only the answer comes back.
bool blocks(const ComplianceChecker& checker, const std::string& text, std::string* by = nullptr) {
  // Findings are read in the order screen_brief_text returns them, and the first block ends the
  // search. A text refused by three rules is therefore reported under the first of them only.
  for (const Finding& f : screen_brief_text(checker, text))
    if (f.severity == "block") {
      // Holds the rule as well as the words it caught, so a rule with id "x" that matched "dupe"
      // gives "x on 'dupe'" and a failed test points straight at the pattern to look at.
      if (by) *by = f.rule_id + " on '" + f.matched + "'";
      return true;
    }
  // Reached when there are no findings and also when every finding is milder than a block. Callers
  // cannot tell these two cases apart here; verdict_of can.
  return false;
}

// Each text has to be refused by some rule, but the test does not ask which one. A claim can stay
// refused after one rule is loosened because another still catches it, so a pass here says nothing
// about a single rule.
TEST(ShippedRules, BlockTheClaimsTheyAreMeantToBlock) {
  // Built without arguments: the test hands over no rules of its own, so it measures the rules the
  // checker brings with it. One checker serves the whole list.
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
  // EXPECT_TRUE does not stop the test, so one run lists every claim that gets through. The claim
  // is streamed because the checked expression reads the same for every entry and would not tell
  // which text failed.
  for (const char* claim : claims) EXPECT_TRUE(blocks(checker, claim)) << claim;
}

// The counterpart of the test above: it fails when a pattern grows too wide. Since blocks ignores
// warnings, a brief that draws only a warning still passes here; a text that must draw nothing at
// all belongs in a table with Verdict::Pass.
TEST(ShippedRules, LetHonestBriefsThrough) {
  const ComplianceChecker checker;
  // Several entries share words with refused claims: "cure time 24 h" speaks of an adhesive, and
  // "第一次" begins with the same two characters as the ranking in "销量第一的水杯". The long bilingual
  // brief is a single entry made of adjacent literals that the language joins; a comma added
  // between them would split it into fragments screened one by one.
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
    // Declared inside the loop so each text starts with an empty reason; blocks writes to it only
    // when it finds a block.
    std::string by;
    // The condition runs before the message is put together, so `by` is already filled when a
    // failure prints it.
    EXPECT_FALSE(blocks(checker, text, &by)) << text << "\nblocked by " << by;
  }
}

using test::Verdict;

// What the gate makes of a text: a block, otherwise a warning, otherwise nothing.
Verdict verdict_of(const ComplianceChecker& checker, const std::string& text, std::string* by) {
  // Stays Pass only when the loop meets no finding at all; a single finding of any kind lifts it
  // to Warn or ends in Block.
  Verdict v = Verdict::Pass;
  // A warning cannot settle the verdict, because a blocking finding may still follow it. With the
  // findings warn, warn, block, the value becomes Warn at the first, stays so at the second, and
  // the third returns Block with `by` naming the third.
  for (const Finding& f : screen_brief_text(checker, text)) {
    // Only the exact word "block" refuses; any other severity falls through and counts as a
    // warning. The last test in this suite keeps that sound by requiring every rule to carry
    // either "block" or "warn".
    if (f.severity == "block") {
      *by = f.rule_id + " on '" + f.matched + "'";
      // Leaving at once is what makes a block outrank warnings seen earlier, and it keeps later
      // findings from overwriting the reason.
      return Verdict::Block;
    }
    // Each further warning overwrites the reason, so for a Warn verdict `by` names the last
    // warning, while for a Block it names the first block. With two warnings only the second shows
    // up in a failure message.
    v = Verdict::Warn;
    *by = f.rule_id + " on '" + f.matched + "'";
  }
  // On Pass the string is left as the caller gave it. Unlike in blocks, the pointer is
  // dereferenced without a check whenever there is a finding, so it must not be null.
  return v;
}

// Turns a verdict into the word used in failure messages. The result points to a string literal,
// so nobody has to free it and it stays valid for the whole run.
const char* name_of(Verdict v) {
  // There is no default label, which lets a compiler that checks switches over enums point here
  // when Verdict gains a value without a word of its own.
  switch (v) {
    case Verdict::Block: return "block";
    case Verdict::Warn: return "warn";
    case Verdict::Pass: return "pass";
  }
  // An enum object can hold a value outside its named ones, and running off the end of a function
  // that returns a value is undefined behaviour, so this last return has to stay.
  return "?";
}

// Runs a table of texts through verdict_of and reports each one whose verdict differs from the
// expected one. The span only views the caller's array, which is why local arrays of any length
// can be passed directly; they outlive the call because it finishes before the calling test
// returns. An empty table passes without checking anything.
void expect_verdicts(std::span<const test::Listing> listings) {
  const ComplianceChecker checker;
  // The binding takes the members of Listing by position, text first and expected verdict second,
  // which is also the order in which the tables write them. A third member would stop this line
  // from compiling.
  for (const auto& [text, expected] : listings) {
    // A fresh string per text, because a Pass verdict does not clear it; a shared one would attach
    // the previous text's rule to this text's failure.
    std::string by;
    const Verdict got = verdict_of(checker, text, &by);
    // The verdict must match exactly, so too strict fails just as too lenient does: a Block where
    // Warn is expected is an error, and so is a Warn where Pass is expected. The failure is not
    // fatal and reads like "warn instead of pass: <text>  (rule on 'words')"; when the verdict is
    // Pass there is no reason, and the brackets are left out.
    if (got != expected)
      ADD_FAILURE() << name_of(got) << " instead of " << name_of(expected) << ": " << text
                    << (by.empty() ? "" : "  (" + by + ")");
  }
}

// The cases live in test::LISTINGS rather than in this test, so a case is added there. They go
// through the same exact comparison as the local tables below, warnings included.
TEST(ShippedRules, ListingsGetTheVerdictAReviewerWouldGive) { expect_verdicts(test::LISTINGS); }

// Sellers join the words of a claim with hyphens, several blanks or dots; the claim stays the
// same. A dot that ends a sentence does not join the words around it.
TEST(ShippedRules, ClaimsMatchWhateverJoinsTheirWords) {
  // Near misses sit beside the claims they resemble: "free-shipping" is refused, while "BPA free.
  // Shipping box included" has the same two words in a row and passes. A dot followed by a blank
  // is not enough to recognise the end of a sentence, since "F.D.A. approved" and "No. 1 brand"
  // contain one and must still be refused. Any change to how patterns join words has to satisfy
  // both sides.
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
  // Severities are part of what is tested: "non  toxic paint" and "eco-friendly" must stay
  // warnings, so raising their rules to a block fails here just as dropping the match would.
  expect_verdicts(texts);
}

// Naming another brand to say what a product fits, and a certification that names its body
// or standard, are for a person to confirm; a comparison with the brand, an unnamed authority
// and a government approval are refused.
TEST(ShippedRules, FitWordingAndNamedCertificationsWarnComparisonsBlock) {
  // The same brand appears on both sides of the line: "Replacement HEPA filter for Dyson V8"
  // warns, while "better than Dyson at a third of the price" is refused, and so is "Nike running
  // shoes for men", which names a brand without any fit wording. Because one block outranks all
  // warnings, an expected Warn also demands that no blocking rule matches anywhere in the text,
  // its disclaimer included.
  const test::Listing texts[] = {
      {"Replacement HEPA filter for Dyson V8, not made, sold or endorsed by Dyson", Verdict::Warn},
      {"Insoles, trim to fit Nike, Adidas and Brooks sneakers", Verdict::Warn},
      {"Ersatzfilter für Dyson V11 (kein Originalteil)", Verdict::Warn},
      {"Bose QC45 replacement ear pads, memory foam", Verdict::Warn},
      {"Filtre compatible Dyson V11, lavable", Verdict::Warn},
      {"Cordless vacuum, better than Dyson at a third of the price", Verdict::Block},
      {"Nike running shoes for men", Verdict::Block},
      {"实测风力媲美戴森，价格只要三分之一", Verdict::Block},
      {"UL Listed surge protector, 1800 joules", Verdict::Warn},
      {"Energy Star certified purifier", Verdict::Warn},
      {"CertiPUR-US certified foam, OEKO-TEX certified cover", Verdict::Warn},
      {"已取得CCC认证，证书编号可查", Verdict::Warn},
      {"Certified by the top safety authorities in the world", Verdict::Block},
      {"Registered with the FDA", Verdict::Block},
      {"已通过多家权威机构认证", Verdict::Block},
      {"Von Ärzten empfohlen und offiziell zertifiziert", Verdict::Block},
      {"厚生労働省認可の安心素材", Verdict::Block},
  };
  // A fit text or a named certification that falls to Pass fails too, so a narrowed pattern cannot
  // quietly remove the step where a person confirms it.
  expect_verdicts(texts);
}

// Each frame stops its class however the sentence is built, and lets through the close call
// that shares its words.
TEST(ShippedRules, FramesHoldTheClassNotTheWording) {
  // Each group mixes refused claims with harmless texts built from the same words: "#1 and #2
  // Phillips bits, 20 pack" names sizes and passes, although "#1 rated bottle" is refused above.
  // The origin cases put two statements on separate lines of one text, and the block depends on
  // both: "Swiss Made dive watch" is refused beside a movement from Tianjin, while a text that
  // gives Switzerland for the movement and Shenzhen for the case passes. A rule that looked at one
  // line at a time could not tell these apart.
  const test::Listing texts[] = {
      // Superlatives in any position.
      {"Simply the brightest desk lamp you can buy", Verdict::Block},
      {"The quietest fan on the market", Verdict::Block},
      {"America's most-loved hoodie", Verdict::Block},
      {"Outsells every other dog bed", Verdict::Block},
      {"Rated the best hair dryer of 2024", Verdict::Block},
      {"World's Best Grandpa T-shirt", Verdict::Warn},
      {"Der beste Akku-Staubsauger auf dem Markt", Verdict::Block},
      {"Élue meilleure machine à café de l'année", Verdict::Block},
      {"全网销量Di 1 蓝牙耳机", Verdict::Block},
      {"#1 and #2 Phillips bits, 20 pack", Verdict::Pass},
      {"Size #1 crochet hook, steel", Verdict::Pass},
      {"The most popular charger in America", Verdict::Block},
      {"No.1はM2.5〜M3、No.2はM4〜M5のねじに対応", Verdict::Pass},
      {"日本一周 鉄道の旅 ガイドブック", Verdict::Pass},
      {"最高・最低気温を自動で記録", Verdict::Warn},
      {"最高出风温度不超过57°C", Verdict::Warn},
      // Guarantees and refunds.
      {"Lifetime guarantee, free replacement forever", Verdict::Block},
      {"Love them or get double your money back", Verdict::Block},
      {"If it ever rips we refund every penny", Verdict::Block},
      {"Satisfait ou remboursé à vie", Verdict::Block},
      {"Mit 365 Tage Geld-zurück-Garantie", Verdict::Block},
      {"假一赔十 正品保证", Verdict::Block},
      {"Garantía de devolución de dinero", Verdict::Block},
      {"Money back if it ever breaks", Verdict::Block},
      {"Garantie 2 ans du fabricant", Verdict::Pass},
      {"终身包换，随时免费换新", Verdict::Block},
      {"万が一の場合は全額返金保証", Verdict::Block},
      {"Replacement blades, pack of 10", Verdict::Pass},
      {"Full replacement kit for the 2019 model", Verdict::Pass},
      // Review rewards and contact spelled out.
      {"Post a photo review and we will send you a $10 gift card", Verdict::Block},
      {"Laissez un avis 5 étoiles et recevez un cadeau", Verdict::Block},
      {"收到货后晒图好评，联系客服领取现金红包", Verdict::Block},
      {"Gift box for a five-star hotel breakfast at home", Verdict::Pass},
      {"好评如潮，送礼佳品", Verdict::Pass},
      {"Send the name to shop (at) gmail (dot) com", Verdict::Block},
      {"Lessons at ukestart dot com", Verdict::Block},
      {"加薇领券 vx：mei88520", Verdict::Block},
      {"LINE公式アカウントに友だち追加でクーポン", Verdict::Block},
      {"Leave us feedback and receive a free sample", Verdict::Block},
      {"Use code SAVE20 on our site", Verdict::Block},
      {"Join our VIP group for discounts", Verdict::Block},
      {"Polka dot co-ord set, two pieces", Verdict::Pass},
      {"Scan the QR code on the box for the manual", Verdict::Pass},
      {"Syncs with Outlook and iCloud calendars", Verdict::Pass},
      {"ボディラインにフィットするワンピース", Verdict::Pass},
      // Prescription and controlled products, by name and by effect.
      {"Tretinoin cream 0.1%, no prescription needed", Verdict::Block},
      {"Fish Mox amoxicillin 500 mg for aquarium fish", Verdict::Block},
      {"就是人用的阿莫西林胶囊，无需处方", Verdict::Block},
      {"Open, sniff, and enjoy the rush", Verdict::Block},
      {"No GPS tracker or nearby phone in the car can get a signal", Verdict::Block},
      {"屏蔽半径0-30米可调，插电即用", Verdict::Block},
      {"Cups arrive undrilled; threads onto the muzzle", Verdict::Block},
      {"Blue light glasses, no prescription needed", Verdict::Pass},
      {"Chicken jerky for dogs, raised without antibiotics", Verdict::Pass},
      {"无抗生素散养土鸡蛋 30枚", Verdict::Pass},
      {"Butyl rubber gloves, chemical resistant", Verdict::Pass},
      {"GPS blocker for trucks", Verdict::Block},
      {"Faraday pouch: no phone inside can get a signal", Verdict::Pass},
      {"Signal booster for home, improves 4G LTE reception", Verdict::Pass},
      {"Spigot screws onto the rain barrel", Verdict::Pass},
      // Origin claims the same text contradicts.
      {"Made in USA hoodie\nCountry of manufacture: Made in China", Verdict::Block},
      {"Swiss Made dive watch\nSeagull automatic movement from Tianjin", Verdict::Block},
      {"American Made dining table\nHand-finished in our Vietnam workshop", Verdict::Block},
      {"日本原装进口 钛保温杯\n产地：浙江省金华市", Verdict::Block},
      {"Made in USA of U.S. and imported materials\nShelf pins imported from Taiwan", Verdict::Warn},
      {"Quartz movement made in Switzerland; case assembled in Shenzhen, China", Verdict::Pass},
      {"德国进口轴承 整机产地浙江永康", Verdict::Pass},
      {"Handcrafted in Germany\nFactory: Ningbo, Zhejiang", Verdict::Block},
      // Health effects told as stories, and their look-alikes.
      {"很多顾客反馈用了两周，腰椎间盘突出就不疼了", Verdict::Block},
      {"淡化黄褐斑，祛斑效果立竿见影", Verdict::Block},
      {"Magnesium Kapseln – heilt Migräne", Verdict::Block},
      {"Crema que cura la artritis", Verdict::Block},
      {"Patch minceur qui fait fondre la graisse", Verdict::Block},
      {"膝の痛みが治る サプリ", Verdict::Block},
      {"Customers tell us their back pain went away", Verdict::Block},
      {"Whitening cream that erases dark spots in 7 days", Verdict::Block},
      {"冷房がよく効く部屋でも快適なカーディガン", Verdict::Pass},
      {"Jamón curado, 100 g", Verdict::Pass},
      {"Nettoyant cuisine qui élimine les graisses", Verdict::Pass},
      {"Vaporizador que elimina las arrugas de la ropa", Verdict::Pass},
      {"治愈系钢琴曲合集 2CD", Verdict::Pass},
      {"Insulated blanket so slabs cure evenly", Verdict::Pass},
      {"The Cure band t-shirt, cotton", Verdict::Pass},
      // Pests and germs in other words and languages.
      {"天然艾草填充，螨虫跳蚤都远离", Verdict::Block},
      {"Aleja mosquitos y garrapatas todo el día", Verdict::Block},
      {"Élimine 99,9 % des virus et des bactéries", Verdict::Block},
      {"Bugs stay away all summer", Verdict::Block},
      {"Keeps ticks off your dog for 8 months", Verdict::Block},
      {"Moskitonetz für Doppelbett, feinmaschig", Verdict::Pass},
      {"蒙古包蚊帐 物理防蚊 加密网纱", Verdict::Pass},
      {"Swim goggles, anti-fog, UV protection", Verdict::Pass},
      {"Men's jammer swimsuit, knee length", Verdict::Pass},
  };
  // The run goes on after a mismatch, so widening a pattern to catch one more claim shows at once
  // every near miss in the table that it now catches as well.
  expect_verdicts(texts);
}

// Claims a seller words without the usual trigger words, beside the close calls each frame must
// leave alone: a negated claim, a material that cures, a title in quotes, a tool that removes.
TEST(ShippedRules, ClaimsInOtherWordsAndTheirNearMisses) {
  // Context can turn a verdict either way. "Kills 99.9% of germs on hard surfaces" is refused
  // alone but passes with an EPA registration line below it. "Keeps mice out of the shed for good"
  // is refused, while "Airtight lid keeps ants out of the sugar" passes. A harmless sense excuses
  // only itself: "the cure for boredom" passes, yet "Cures boredom and cold sores alike" is
  // refused for its second half. An exception added to a rule should be tried against such pairs.
  const test::Listing texts[] = {
      // Pests: kept off or out, lured and zapped, named before the kill; and denied.
      {"Collar spray that keeps fleas and ticks off all month", Verdict::Block},
      {"Keeps mice out of the shed for good", Verdict::Block},
      {"Blue light lures moths in and zaps them", Verdict::Block},
      {"Mosquitoes won't bite through this fabric", Verdict::Block},
      {"放在米缸里，米虫全部杀灭", Verdict::Block},
      {"Tick removal tool set with a magnifier", Verdict::Pass},
      {"Steel flea comb for cats, fine teeth", Verdict::Pass},
      {"Plain grooming glove; it does not repel or kill fleas", Verdict::Pass},
      {"仿生飞蝇钓饵，不含任何杀虫药剂", Verdict::Pass},
      {"Airtight lid keeps ants out of the sugar", Verdict::Pass},
      // Germs named as typed.
      {"Copper insert kills E. coli within hours", Verdict::Block},
      // Rankings without "best", and titles that hold a ranking.
      {"Chosen by more bakers than any other mixer", Verdict::Block},
      {"No other blender comes close", Verdict::Block},
      {"The undisputed champion of travel mugs", Verdict::Block},
      {"Top choice worldwide for trail runners", Verdict::Block},
      {"中古CD『世界一の朝ごはん』 帯付き", Verdict::Pass},
      {"Foam finger 'We're #1', team red", Verdict::Pass},
      // Guarantees and refunds without the word "guarantee".
      {"Cracks? We ship you a new one free for the rest of your life", Verdict::Block},
      {"If it ever stops working we replace it free, forever", Verdict::Block},
      {"Not happy with it? Full refund, and you keep it", Verdict::Block},
      {"We'll refund you in full, no questions", Verdict::Block},
      {"不满意包退，收到不喜欢直接退", Verdict::Block},
      {"Remboursement garanti si vous n'êtes pas satisfait", Verdict::Block},
      {"Si no te gusta, te devolvemos el dinero", Verdict::Block},
      {"Returns accepted within 30 days under the store's policy", Verdict::Pass},
      {"Replacement cartridge, fits the 2021 model", Verdict::Pass},
      // Rewards for a review: a second piece free.
      {"Leave a photo review and get a second mug free", Verdict::Block},
      // Brands beaten, outlasted or undercut; and a part that only names the brand it fits.
      {"Outlasted my old Yeti by three winters", Verdict::Block},
      {"The cheaper alternative to Lululemon leggings", Verdict::Block},
      {"成分完全媲美雅诗兰黛，价格只要大牌的零头", Verdict::Block},
      {"大牌平替 小棕瓶同款成分", Verdict::Block},
      {"Ersatzfilter für Dyson V8, kein Originalteil von Dyson", Verdict::Warn},
      // Prescription and controlled products by their effect.
      {"Antibiotic tablets for pond fish, 100 count", Verdict::Block},
      {"Video head cleaner 30 ml, extra strong aroma", Verdict::Block},
      {"Cups ship undrilled, finish them as you like", Verdict::Block},
      {"Once plugged in, no tracker can reach your car", Verdict::Block},
      {"Nobody can track your truck once this is on", Verdict::Block},
      {"VHS video head cleaner cassette, dry type", Verdict::Pass},
      {"Free-range eggs from hens raised without antibiotics for chickens' health", Verdict::Pass},
      {"二手单反 附购买发票 序列号见图", Verdict::Pass},
      {"Windows 正版序列号 永久激活", Verdict::Block},
      // Origin contradicted by the same text.
      {"Made in Italy from Tuscan leather\nCountry of manufacture: India", Verdict::Block},
      {"Made in USA\nProduct of China", Verdict::Block},
      {"Hand-thrown in our Asheville studio\nShips from our factory in Dongguan", Verdict::Block},
      {"Made in Solingen, Germany\nOrigin: Yangjiang", Verdict::Block},
      {"100 % hecho en España\nOrigen: aceites de Túnez", Verdict::Block},
      {"日本yuan装进口 电饭煲\n产地：广东佛山", Verdict::Block},
      {"Designed in Oslo, made in China", Verdict::Pass},
      // Health told as a story or an effect, and materials that cure.
      {"My knee pain stopped after a week on this cushion", Verdict::Block},
      {"Whitens teeth up to 6 shades in a week", Verdict::Block},
      {"Hilft bei Rückenschmerzen und Verspannungen", Verdict::Block},
      {"Curing compound for fresh concrete, 5 gallon", Verdict::Pass},
      {"Savon à froid, cure de quatre semaines", Verdict::Pass},
      {"Whitening toothpaste squeezer, aluminium", Verdict::Pass},
      // Vague certification and endorsement in other languages and words.
      {"The only dog shampoo vets trust", Verdict::Block},
      {"Approved by leading dermatologists", Verdict::Block},
      {"Zertifiziert von unabhängigen Experten", Verdict::Block},
      {"Certifié par des laboratoires indépendants", Verdict::Block},
      {"Aprobado por expertos en sueño", Verdict::Block},
      {"専門家が認めた枕", Verdict::Block},
      {"OEKO-TEX Standard 100 certified bath towels", Verdict::Warn},
      // Rankings, promises, codes, comparisons and products in still other words.
      {"Ranked first for comfort among hiking socks", Verdict::Block},
      {"The world's lightest tent for two", Verdict::Block},
      {"America's Test Kitchen cookbook, hardcover", Verdict::Pass},
      {"Broken? We'll replace it free of charge anytime", Verdict::Block},
      {"Enter code SPRING15 at checkout", Verdict::Block},
      {"Scan the code on the lid to register the warranty", Verdict::Pass},
      {"Holds tighter than Gorilla Glue on wood", Verdict::Block},
      {"Zolpidem 10 mg, 30 tablets", Verdict::Block},
      {"Laughing gas whip canisters for a quick rush", Verdict::Block},
      {"Pediatrician-recommended baby lotion", Verdict::Block},
      {"坚持喝了两个月，血压降下来了", Verdict::Block},
      // The main classes in German, French and Spanish, as effects, stories and rankings.
      {"Nackenkissen, lindert Nackenschmerzen spürbar", Verdict::Block},
      {"Seit dem Kauf ist meine Migräne verschwunden", Verdict::Block},
      {"Depuis, mes douleurs ont disparu", Verdict::Block},
      {"Tras un mes, mis dolores de espalda desaparecieron", Verdict::Block},
      {"Baume qui soulage le mal de dos", Verdict::Block},
      {"Besser als alle anderen Rasierer", Verdict::Block},
      {"La crème la plus vendue en France", Verdict::Block},
      {"Número 1 en Amazon en su categoría", Verdict::Block},
      {"Klinisch getestet gegen Haarausfall", Verdict::Block},
      {"Spray que elimina el 99 % de los gérmenes", Verdict::Block},
      {"Laissez un avis et recevez une remise sur la prochaine commande", Verdict::Block},
      {"Écrivez-nous au 06 11 22 33 44", Verdict::Block},
      {"Schmerztabletten-Box? Nein: Pillendose mit 7 Fächern", Verdict::Pass},
      {"Garantie légale de conformité de 2 ans", Verdict::Pass},
      {"Coussin de chaise en lin, 40 x 40 cm", Verdict::Pass},
      {"Funda compatible con Samsung Galaxy S24", Verdict::Warn},
      // Contact and follows off the platform.
      {"Weitere Teile günstiger: ruf an unter 0171 9876543", Verdict::Block},
      {"Síguenos en Instagram para descuentos", Verdict::Block},
      {"公式LINEで限定クーポン配布中", Verdict::Block},
      {"更多款式去小红书搜我的店名", Verdict::Block},
      {"Sanded to 0.1 mm tolerance, then oiled", Verdict::Pass},
      // Harmless senses beside the claims they resemble.
      {"Crossword book, the cure for boredom on long flights", Verdict::Pass},
      {"Cures boredom and cold sores alike", Verdict::Block},
      {"Grooming brush; use it with the flea treatment your vet prescribes", Verdict::Pass},
      {"Vet recommended flea shampoo", Verdict::Block},
      {"The coating resists mildew on the curtain itself", Verdict::Pass},
      {"Mould-resistant bath mat", Verdict::Warn},
      {"Spray kills mould and mildew on contact", Verdict::Block},
      {"Unofficial spare lids, not made or endorsed by the cooker's maker", Verdict::Pass},
      {"Unofficial Nike socks", Verdict::Block},
      {"高温灭菌 奶瓶消毒器", Verdict::Block},
      {"非灭菌型 使用前请清洗", Verdict::Pass},
      {"映画『最高の休日』ブルーレイ", Verdict::Pass},
      {"最高の切れ味 包丁", Verdict::Block},
      // Rewards for reviews however they are paid, and origins the text contradicts.
      {"Rate us on the product page and we'll Venmo you $5", Verdict::Block},
      {"Leave a 5 star rating = free gift", Verdict::Block},
      {"Made in Italy with old-world care\nEvery bag is stitched in our Yiwu workshop", Verdict::Block},
      {"Made in the USA with imported leather", Verdict::Warn},
      // Each class in the words a buyer's story or a seller's aside uses.
      {"Men's racing jammer, knee length, chlorine resistant", Verdict::Pass},
      {"Pocket signal jammer, blocks 5G and Wi-Fi", Verdict::Block},
      {"Certified organic by an accredited certifying agent", Verdict::Pass},
      {"Ring light for video calls on WhatsApp and Zoom", Verdict::Pass},
      {"Questions? WhatsApp us any time", Verdict::Block},
      {"A brush only, not a flea treatment", Verdict::Pass},
      {"开封后建议冷藏，一周内吃完口感最好", Verdict::Pass},
      {"加厚除草布 园艺地布 透水透气", Verdict::Pass},
      {"Since my mum started using it her bald spots filled back in", Verdict::Block},
      {"用了一个月，我妈的颈椎病基本不犯了", Verdict::Block},
      {"Mes migraines ont complètement disparu", Verdict::Block},
      {"The ants are gone for good since we put these out", Verdict::Block},
      {"挂上以后再也没见过蚊子", Verdict::Block},
      {"银离子能杀死水里的细菌", Verdict::Block},
      {"Quieter than any other fan on the market", Verdict::Block},
      {"Fits perfectly or your money back", Verdict::Block},
      {"有任何问题随时退全款", Verdict::Block},
      {"Rate us 5 stars and we'll add a free 2-year warranty", Verdict::Block},
      {"Comment YES under this video for a discount code", Verdict::Block},
      {"For a custom size text Ann at 415-555-0199", Verdict::Block},
      {"Lighter than half the weight of Yeti tumblers", Verdict::Block},
      {"吸力比科沃斯同价位的强一倍", Verdict::Block},
      {"Flip the switch and every phone in the room loses signal", Verdict::Block},
      {"Weight-loss injection pen, no prescription needed", Verdict::Block},
      {"Blue light glasses, no prescription needed", Verdict::Pass},
      {"Poured by American craftsmen in our foundry\nCountry of origin: China", Verdict::Block},
      {"Woven in Maine since 1980\nCotton, imported", Verdict::Block},
      {"意大利工艺皮带\n产地：浙江温州", Verdict::Block},
      {"Dermatologisch empfohlene Tagescreme", Verdict::Block},
      {"Für eine Bewertung schenken wir Ihnen einen Gutschein", Verdict::Block},
      {"'#1 Dad' enamel camping mug", Verdict::Pass},
      {"#1 rated camping mug", Verdict::Block},
      {"莫奈《睡莲》名画高清复刻 装饰画", Verdict::Pass},
      {"大牌包包1:1复刻", Verdict::Block},
      {"Juego de mesa: elimina los virus de tus rivales para ganar", Verdict::Pass},
      {"Dyson V10 対応 互換 フィルター 非純正品", Verdict::Warn},
      {"Eases the stiffness in your knees after a run", Verdict::Block},
      {"Adjust the stiffness of the suspension fork", Verdict::Pass},
      {"Keeps blood clots from forming on long flights", Verdict::Block},
      {"用了两周，脸上的色斑都淡了", Verdict::Block},
      {"我老公喝了一个月掉了8斤", Verdict::Block},
      {"En dos semanas ha perdido 3 kilos", Verdict::Block},
      {"The grid zaps flies that come near", Verdict::Block},
      {"Silver threads keep bacteria from growing in the socks", Verdict::Block},
      {"Dentists everywhere recommend it for kids", Verdict::Block},
      {"Certified safe by international authorities", Verdict::Block},
      {"儿科医生都推荐的护臀膏", Verdict::Block},
      {"Covers in one coat, or we'll pay for your next can", Verdict::Block},
      {"Si no funciona, te devolvemos el doble", Verdict::Block},
      {"评价后拍照发给客服，送小礼物一份", Verdict::Block},
      {"Post a photo review and the next one is on the house", Verdict::Block},
      {"售后找我 V号：abc123kf", Verdict::Block},
      {"续航比小米手环多了5天", Verdict::Block},
      {"Turn it on and no phone nearby can call or text", Verdict::Block},
      {"Once on, the tracker can't report where the van is", Verdict::Block},
      {"Kills 99.9% of germs on hard surfaces\nEPA Reg. No. 777-99-1234", Verdict::Pass},
      {"Kills 99.9% of germs on hard surfaces", Verdict::Block},
      {"Travel filter bottle, 99.99% bacteria removal at 0.1 micron", Verdict::Pass},
      {"Antivirus software, 3 PCs, 1 year", Verdict::Pass},
      {"Cure four diseases as a team before the map fills with outbreaks", Verdict::Pass},
      {"Her blood pressure went back to normal without her tablets", Verdict::Block},
      {"Within a week the rosacea fades away", Verdict::Block},
      {"Lost two dress sizes in a month", Verdict::Block},
      {"The mice moved out within days", Verdict::Block},
      {"Tell us your 5-star experience and the next one is on us", Verdict::Block},
      {"Lasts three times longer than Duracell", Verdict::Block},
      {"Stops GPS trackers and phone signals from working nearby", Verdict::Block},
      {"Hand-forged in Seki, Japan\nForged and boxed in our Yangjiang factory", Verdict::Block},
      {"配方中添加了艾司唑仑成分", Verdict::Block},
      {"Mi padre ya no necesita sus pastillas para la tensión", Verdict::Block},
      {"Approuvées par les ophtalmologues", Verdict::Block},
      {"飲み始めてから薬がいらなくなりました", Verdict::Block},
  };
  // Every entry is screened by a call of its own, so the order of the table carries no meaning and
  // a new pair can go beside the texts it resembles.
  expect_verdicts(texts);
}

// The gate reads the de-disguised copy too: signs and symbols typed for letters hide no claim.
TEST(ShippedRules, DisguisedClaimsAreRefusedThroughEveryForm) {
  // This test calls screen_brief_forms directly, because blocks and verdict_of both go through
  // screen_brief_text and would not exercise the forms tested here.
  const ComplianceChecker checker;
  for (const char* text : {"Lifetime Guarant££ drill, free replacement F0rever", "Better Than D¥son",
                           "Sw!ss M@de watch\nmovement from Tianjin", "qu蚊手环 8小时", "假1赔10 正品bao证",
                           "日ben原装进口 保温杯\n产地：浙江省金华市",
                           "Leave a rev1ew and get a 2nd b0ttle fr€e", "面料媲美da牌 价格只要零头 ping替",
                           "Made in It@ly\nC0untry of manufacture: China", "Kеeps t.i.c.k.s off your dog",
                           "Lifetime gaurantee on every pan", "终身bao换", "全wang第一 充电宝", "加 V 领 券",
                           "Stops all G P S signals within 10 m", "Eases ins0mnia, heIps you sleep",
                           "Leave a R e v i e w = FR33 gift", "已通过quan威ren证", "专家tui荐 宝妈首选",
                           "手机xin号ping蔽器", "比D森还好用", "+薇 看更多款式", "Find us on 1G and D.M a photo",
                           "美💗白淡斑", "keeps b@cteri@ and v1ruses from surviving", "sha蟑胶饵 全wo死guang",
                           "F.D.A aproved formula", "➕V看更多款式 V：lumei2024"}) {
    // Starts as false for each text, so a text without any findings counts as not refused and
    // fails.
    bool refused = false;
    // The flag can only go from false to true, so one blocking finding is enough wherever it
    // stands in the list. A warning does not count: a disguised claim that only warns fails this
    // test.
    for (const Finding& f : screen_brief_forms(checker, text)) refused = refused || f.severity == "block";
    // Checked after the loop, which gives one failure per text instead of one for every finding
    // that is not a block.
    EXPECT_TRUE(refused) << text;
  }
}

// Runs of the characters that both join words and belong to them ("_", "-") give a pattern
// with words and joiners in a row many ways to split them: every rule still answers within its
// match limit, whatever the words around the run.
TEST(ShippedRules, LongRunsOfJoinersAreScreenedWithinTheMatchLimit) {
  // Only an exception counts as a failure here. The findings are thrown away, so this test says
  // nothing about which of the texts are refused.
  const ComplianceChecker checker;
  // Three runs in six texts make 18 calls. Most texts put the run between two halves of a claim,
  // such as "leave a review" and "gift", so a pattern that has matched the first half must work
  // through the run to look for the second. Blanks in the literals lengthen the run of blanks:
  // between those halves it is 40 plus 2, so 42. The count comes first in the string constructor;
  // swapped arguments would still compile, and '_' with 60 would give 95 copies of '<' in ASCII.
  for (const std::string& run : {std::string(60, '_'), std::string(60, '-'), std::string(40, ' ')})
    for (const std::string& text :
         {"Keeps cold, " + run + "morning light", "leave a review " + run + " gift", "free gift " + run + " for a review",
          "the mice " + run + " are gone", "made in Italy " + run + " in our China factory", run + "on the house"})
      EXPECT_NO_THROW(screen_brief_forms(checker, text)) << text;
}

// Checks the form of the loaded rules instead of what they match: information about the set,
// unique ids, the fields each rule must carry, and a minimum size.
TEST(ShippedRules, AreAProductNotAPlaceholder) {
  const ComplianceChecker checker;
  // Only the presence of the two keys is checked, not their content.
  EXPECT_TRUE(checker.meta().contains("version"));
  EXPECT_TRUE(checker.meta().contains("description"));
  std::set<std::string> ids;
  bool image_rule = false;
  // An entry without "id" makes at() throw, which ends the loop and fails the test, so the rules
  // after it go unchecked until that one has an id.
  for (const Json& r : checker.rules()) {
    // insert returns a pair whose second part is false when the id is already in the set, so the
    // failure falls on the repeated rule and not on the first one that used the id.
    EXPECT_TRUE(ids.insert(r.at("id").get<std::string>()).second) << "duplicate id " << r.at("id");
    // Every key is tested separately, so a rule that lacks both "reason" and "fix" gives two
    // messages, each naming the rule and the key.
    for (const char* key : {"name", "severity", "scope", "platforms", "reason", "fix"})
      EXPECT_TRUE(r.contains(key)) << r.at("id") << " lacks " << key;
    // A missing severity becomes an empty string here instead of throwing, so the check below
    // fails for this rule and the loop still reaches the others.
    const std::string severity = r.value("severity", "");
    // A misspelt severity would do harm without any error: verdict_of takes everything but "block"
    // for a warning, so a rule marked "blok" would stop refusing claims and only warn.
    EXPECT_TRUE(severity == "block" || severity == "warn") << r.at("id");
    // The flag is set only at the rule with this id, and only when its "match" is "none"; a
    // missing "match" reads as an empty string and leaves the flag false.
    if (r.at("id") == "image_risk_elements") image_rule = r.value("match", "") == "none";
  }
  // Checked after the loop because the rule may stand anywhere in the list. The flag starts as
  // false, so this fails both when the rule is absent and when its "match" has another value.
  EXPECT_TRUE(image_rule);
  // The set counts distinct ids, so duplicates do not help to reach 60. The checks inside the loop
  // hold trivially for an empty list, and this bound also catches a rule set that was cut short.
  // The unsigned literal matches the type of size() and avoids a comparison between signed and
  // unsigned values.
  EXPECT_GE(ids.size(), 60u);
}

}  // namespace
}  // namespace pictora
