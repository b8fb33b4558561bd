#include "core/compliance/undisguise.h"

#include <gtest/gtest.h>

namespace pictora {
namespace {

// What a buyer reads, from what a seller typed to get a claim past the screen; and what must
// stay as typed because it is not a disguise.
TEST(Undisguise, ReadsTheWordsABuyerReads) {
  const std::pair<const char*, const char*> cases[] = {
      {"b.e.s.t seller", "best seller"},
      {"b e s t  seller", "best seller"},
      {"Leave a R e v i e w", "Leave a Review"},  // "a" is a word of its own
      {"Massage gun, a T.h.e.r.a.g.u.n alternative", "Massage gun, a Theragun alternative"},
      {"k-i-l-l-s germs", "kills germs"},
      {"销量T.O.P1 保温杯", "销量TOP1 保温杯"},
      {"b3st s3ll3r, cur3s ecz3ma", "best seller, cures eczema"},
      {"N1ke dupe", "Nike dupe"},
      {"k1lls 99% of g3rms", "kills 99% of germs"},
      {"\u0421ures \u0430rthritis", "Cures arthritis"},       // Cyrillic С and а
      {"\u03bfrthopedic", "orthopedic"},                      // Greek ο
      {"销量\u0422\u041e\u04201 保温杯", "销量TOP1 保温杯"},  // Cyrillic ТОР beside Chinese
      {"ＦＤＡ ａｐｐｒｏｖｅｄ", "FDA approved"},
      {"F\u200bD\u200bA approved", "FDA approved"},
      {"Antibact\u00e9rial", "Antibacterial"},
      {"降 血 糖", "降血糖"},
      {"國家級", "国家级"},
      {"Lifetime Guarant££, Free Replacement F0rever", "Lifetime Guarantee, Free Replacement Forever"},
      {"Better than D¥son, Sw!ss M@de", "Better than Dyson, Swiss Made"},
      {"a ph0t0 r€view for a g1ft c@rd", "a phot0 review for a gift card"},
      {"cu\U0001F525res arthritis, gu★arantee", "cures arthritis, guarantee"},
      {"Helps reIieve ins0mnia", "Helps relieve insomnia"},  // a capital I for an l
      {"美💗白淡斑 b💗a💗i了", "美白淡斑 bai了"},  // a pictograph between ideographs
      {"keeps b@cteri@ away", "keeps bacteria away"},
      {"爱心 💗 礼物, mail me @ noon", "爱心 💗 礼物, mail me @ noon"},
      {"FDA approved, iPad, IKEA, WiFi", "FDA approved, iPad, IKEA, WiFi"},
      // Not disguises: model numbers, sizes, measurements, ordinary short words.
      {"5.0Ah battery, 4x4, E1 error, RG0 plug", "5.0Ah battery, 4x4, E1 error, RG0 plug"},
      {"Size S, M or XL; 2 in 1; A4 paper", "Size S, M or XL; 2 in 1; A4 paper"},
      {"U.S. made, e.g. cotton", "U.S. made, e.g. cotton"},
      {"Привет", "Привет"},
      {"Wow! Great. $10, ¥70 or €9", "Wow! Great. $10, ¥70 or €9"},
      {"Love it \u2764 so much \U0001F525", "Love it \u2764 so much \U0001F525"},
  };
  for (const auto& [typed, read] : cases) EXPECT_EQ(undisguise(typed).text, read) << typed;
}

TEST(Undisguise, EachCharacterKnowsWhereItWasTyped) {
  const std::string typed = "a c.u.r.e\u200b here";
  const UndisguisedText plain = undisguise(typed);
  ASSERT_EQ(plain.text, "a cure here");
  const std::size_t at = plain.text.find("cure");
  EXPECT_EQ(typed.substr(plain.from[at], plain.to[at + 3] - plain.from[at]), "c.u.r.e");
}

}  // namespace
}  // namespace pictora
