// Captions as sellers write them, in every script the packs are made for: where lines break,
// which face draws them, which way they read, and which characters are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/digest.h"
#include "image/infographic.h"
#include "image/text.h"

namespace pictora {
namespace {

using Lines = std::vector<std::string>;

// The shipped caption face (fontconfig supplies the faces for other scripts).
class ScriptCaptions : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("IMAGE_FONT"); }

  // A caption wrapped at the width `fit` takes at 24 px, in the face its language chooses.
  struct Wrap {
    const char* caption;
    const char* fit;
    Lines lines;
  };
  void expect_lines(std::initializer_list<Wrap> cases) {
    for (const Wrap& c : cases) {
      const auto face = draw.font(24, caption_language(c.caption));
      EXPECT_EQ(wrapped(draw, c.caption, face->advance(c.fit), *face), c.lines) << c.caption;
    }
  }

  Image canvas{10, 10, WHITE};
  FaceCache faces{find_font_source()};
  Draw draw{canvas, &faces};
};

// A line drawn right to left, and the pieces found drawn alone at its two ends.
struct RtlLine {
  const char* line;
  const char* right;  // drawn alone at the right end, the same pixels
  const char* left;   // and at the left end
};

void expect_pieces_in_place(const Face& face, std::initializer_list<RtlLine> cases) {
  const auto columns_match = [](const Image& a, const Image& b, int from, int to) {
    for (int y = 0; y < a.height; ++y)
      for (int x = from; x < to; ++x)
        if (a.at(x, y) != b.at(x, y)) return false;
    return true;
  };
  for (const RtlLine& c : cases) {
    const double width = face.advance(c.line, Direction::rtl);
    Image line(400, 60, WHITE), right(400, 60, WHITE), left(400, 60, WHITE);
    face.draw(line, 20, 10, c.line, CAPTION_INK, Direction::rtl);
    face.draw(right, 20 + width - face.advance(c.right), 10, c.right, CAPTION_INK);
    face.draw(left, 20, 10, c.left, CAPTION_INK);
    const int split = static_cast<int>(20 + face.advance(c.left));
    EXPECT_TRUE(columns_match(line, left, 0, split - 1)) << c.line;
    EXPECT_TRUE(columns_match(line, right, split + 8, 400)) << c.line;
  }
}

std::string hash_of(const Image& image) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size()));
}

// English captions that no script rule touches keep their lines and their pixels byte for byte:
// these were taken before line breaking moved to ICU. Chinese ones keep the lines taken when
// their words came to stay whole (their face is chosen by language now).
TEST_F(ScriptCaptions, EnglishAndChineseCaptionsKeepTheirLines) {
  struct Pin {
    const char* caption;
    // every width from 123 px (the widest hyphenated compound fits: narrower, it now breaks after
    // its hyphen) to the caption's own by 9 px, at 24 px
    const char* lines_sha256;
    const char* pixels_sha256;  // drawn by fit_text in a 420 x 200 box from 54 px down
  };
  const Pin english[] = {
      {"Stainless steel, dishwasher safe; leak-proof lid. Keeps drinks cold!",
       "acdddee539a72b63a81ea72d8bbbf60e6583bf49a510191987d5f90c72218275",
       "74fdcb7e39afde129576e79dab5669c896c6387915f6d89ebeff6764a09bbd6a"},
      {"Premium travel bottle for hikers, commuters and everyday errands",
       "ba4df43995e3d2eae5e3ffa0622984a1d3806fd29a99679af8df01abb5d98825",
       "e45a6a53141abb2600d4f5d7f2ebbda31cb619b94c017abb73339c4d6114798a"},
      {"Soft-touch grip (silicone sleeve) and a wide mouth for ice cubes.",
       "86c1cc4f65960229b43211505faa3c102a3ae19a02c79cd527754a35396b6b00",
       "c92d219c0b23166ca3de8b2680125d3925af092609d1808d97d95f73f54ad5bc"},
  };
  const auto face = draw.font(24);
  for (const Pin& pin : english) {
    std::string all;
    for (double width = 123; width < face->advance(pin.caption); width += 9) {
      for (const std::string& line : wrapped(draw, pin.caption, width, *face)) all += line + "|";
      all += "\n";
    }
    Image drawn(420, 200, WHITE);
    Draw on{drawn, &faces};
    fit_text(on, pin.caption, Box{10, 10, 400, 180}, 54);
    EXPECT_EQ(sha256_hex(all), pin.lines_sha256) << pin.caption;
    EXPECT_EQ(hash_of(drawn), pin.pixels_sha256) << pin.caption;
  }
  const char* const thermos = "双层真空保温，冷饮长久冰爽；热饮持久温暖。防滑外壳（粉末涂层），可放入车载杯架！";
  const char* const travel = "「便携」设计，《旅行》必备……轻巧耐用、容量充足。";
  const struct {
    const char* caption;
    double width;
    Lines lines;
  } chinese[] = {
      {thermos,
       114,
       {"双层真空", "保温，", "冷饮长久", "冰爽；", "热饮持久", "温暖。", "防滑外壳", "（粉末涂", "层），", "可放入车",
        "载杯架！"}},
      {thermos,
       168,
       {"双层真空保温，", "冷饮长久冰爽；", "热饮持久温暖。", "防滑外壳（粉末", "涂层），可放入", "车载杯架！"}},
      {thermos, 276, {"双层真空保温，冷饮长久", "冰爽；热饮持久温暖。", "防滑外壳（粉末涂层），", "可放入车载杯架！"}},
      {thermos, 600, {"双层真空保温，冷饮长久冰爽；热饮持久温暖。防滑外壳", "（粉末涂层），可放入车载杯架！"}},
      {travel, 114, {"「便携」", "设计，", "《旅行》", "必备……", "轻巧", "耐用、", "容量", "充足。"}},
      {travel, 168, {"「便携」设计，", "《旅行》", "必备……轻巧", "耐用、容量", "充足。"}},
      {travel, 384, {"「便携」设计，《旅行》必备……轻", "巧耐用、容量充足。"}},
  };
  for (const auto& pin : chinese)
    EXPECT_EQ(wrapped(draw, pin.caption, pin.width, *face), pin.lines) << pin.caption << " at " << pin.width;
}

// Where lines break, script by script: `fit` is the text whose width, at 24 px, is the line's.
TEST_F(ScriptCaptions, LinesBreakOnlyWhereTheLanguageAllows) {
  expect_lines({
      // Words with letters beyond ASCII are whole; one too wide for the line overflows it.
      {"Isolierte Reiseflasche aus Edelstahl, spülmaschinenfest",
       "Isolierte Reiseflasche aus",
       {"Isolierte Reiseflasche aus", "Edelstahl,", "spülmaschinenfest"}},
      {"spülmaschinenfest", "spül", {"spülmaschinenfest"}},
      {"Сохраняет напитки холодными", "Сохраняет холо", {"Сохраняет", "напитки", "холодными"}},
      {"Giữ đồ uống lạnh trong 24 giờ; không chứa BPA",
       "Giữ đồ uống lạnh kh",
       {"Giữ đồ uống lạnh", "trong 24 giờ; không", "chứa BPA"}},
      // Thai is written without blanks between words: it breaks where its dictionary says.
      {"เก็บความเย็นได้นาน", "เก็บความเย็", {"เก็บความ", "เย็นได้นาน"}},
      {"ขวดน้ำสแตนเลสเก็บความเย็น", "ขวดน้ำสแตนเลสเก็", {"ขวดน้ำสแตนเลส", "เก็บความเย็น"}},
      {"ខ្ញុំស្រឡាញ់ភាសាខ្មែរ", "ខ្ញុំស្រឡាញ់ភា", {"ខ្ញុំស្រឡាញ់", "ភាសាខ្មែរ"}},
      {"ຂ້ອຍຮັກພາສາລາວ", "ຂ້ອຍຮັກພາ", {"ຂ້ອຍຮັກ", "ພາສາລາວ"}},
      // A number keeps its sign, its decimals and its unit.
      {"Bluetooth 5.1 and 2.4GHz", "Bluetooth 5", {"Bluetooth", "5.1 and", "2.4GHz"}},
      {"For macOS 10.15+ only", "For macOS 10.1", {"For macOS", "10.15+ only"}},
      {"Wide 40 mm, holds 16.9 fl oz", "Wide 40 mm, holds 16", {"Wide 40 mm, holds", "16.9 fl oz"}},
      {"Rated to 65 °C or ± 0.5 mm", "Rated to 65 °", {"Rated to", "65 °C or", "± 0.5 mm"}},
      {"Only 100 % cotton", "Only 100 ", {"Only", "100 %", "cotton"}},
      {"冷饮保冷24小时，500毫升", "冷饮保冷2", {"冷饮保冷", "24小时，", "500毫升"}},
      {"冷饮保冷 24 小时", "冷饮保冷 2", {"冷饮保冷", "24 小时"}},
      // After a hyphen only inside a compound too wide for a line.
      {"Ultra-Lightweight-Insulated-Travel-Bottle",
       "Ultra-Lightweight-Insul",
       {"Ultra-Lightweight-", "Insulated-Travel-Bottle"}},
      {"Fast Wi-Fi", "Fast Wi-", {"Fast", "Wi-Fi"}},
      // No line ends with an opening quote, straight or curly.
      {"The \"Pro\" edition", "The \"P", {"The", "\"Pro\"", "edition"}},
      {"他说“很好用”", "他说“", {"他", "说“很好", "用”"}},
      // A CJK paragraph's last line never holds one character alone.
      {"适合送礼的生日礼物", "适合送礼的生日礼", {"适合送礼的生日", "礼物"}},
      {"冷たい飲み物を24時間キープ", "冷たい飲み物を24時", {"冷たい飲み物を", "24時間キープ"}},
      {"음료를 24시간 차갑게 유지", "음료를 24시간 차", {"음료를 24시간", "차갑게 유지"}},
  });
}

// Pieces a reader takes as one stay on one line while they fit it: a Korean word (not its
// syllables), a Japanese phrase (not a lone kana), a Chinese word (防泼水, not 防泼/水), a standard's
// name with its version. Wider than a line, they break inside as before. `fit` as above.
TEST_F(ScriptCaptions, WordsPhrasesAndStandardNamesStayWholeWhileTheyFit) {
  expect_lines({
      {"스마트 워치 방수 기능", "스마트 워치 방", {"스마트 워치", "방수 기능"}},
      {"스테인리스텀블러", "스테인", {"스테인", "리스텀", "블러"}},
      {"防水スマートウォッチ", "スマートウォッチ", {"防水", "スマートウォッチ"}},
      {"スマートウォッチは防水です", "スマートウォッチは防", {"スマートウォッチは", "防水です"}},
      {"户外防泼水背包", "户外防泼", {"户外", "防泼水", "背包"}},
      {"超轻防泼水面料", "超轻防泼水", {"超轻防泼水", "面料"}},
      {"Supports USB-C 3.2 Gen 2 charging", "Supports USB-C 3.2 G", {"Supports", "USB-C 3.2 Gen 2", "charging"}},
      {"Fast Wi-Fi 6 router", "Fast Wi-Fi", {"Fast", "Wi-Fi 6", "router"}},
      {"Charges at PD 3.0 speed", "Charges at PD", {"Charges at", "PD 3.0 speed"}},
      {"防水スマートウォッチ Wi-Fi 6対応", "防水スマートウォッチ Wi-Fi", {"防水スマートウォッチ", "Wi-Fi 6対応"}},
      {"USB-C 3.2 Gen 2", "USB-C 3.2", {"USB-C 3.2", "Gen 2"}},  // wider than the line: broken
  });
}

// Han characters take the shapes of the caption's language; other scripts come from the face
// fontconfig names for them, and an emoji presentation sequence from the colour emoji face.
TEST_F(ScriptCaptions, EachLanguageIsDrawnFromItsOwnFace) {
  const struct {
    const char* caption;
    CaptionLanguage language;
    char32_t character;
    const char* family;
  } cases[] = {
      {"Insulated bottle", CaptionLanguage::other, U'b', "Noto Sans CJK JP"},
      {"保温杯 骨瓷 直饮 令人满意", CaptionLanguage::simplified_chinese, U'骨', "Noto Sans CJK SC"},
      {"保溫杯，頭髮乾燥也適用", CaptionLanguage::traditional_chinese, U'骨', "Noto Sans CJK TC"},
      {"骨のように丈夫なボトル", CaptionLanguage::japanese, U'骨', "Noto Sans CJK JP"},
      {"스테인리스 텀블러 骨", CaptionLanguage::korean, U'骨', "Noto Sans CJK KR"},
      {"ขวดน้ำสแตนเลส", CaptionLanguage::other, U'ข', "Noto Sans Thai"},
      {"थर्मस बोतल", CaptionLanguage::other, U'थ', "Noto Sans Devanagari"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(caption_language(c.caption), c.language) << c.caption;
    EXPECT_EQ(draw.font(24, c.language)->family_of(c.character), c.family) << c.caption;
  }
  // Arabic and Hebrew come from an installed face that has them, not from the caption face.
  const auto face = draw.font(24);
  for (const char32_t cp : {U'ع', U'ש'}) {
    EXPECT_FALSE(face->family_of(cp).empty());
    EXPECT_NE(face->family_of(cp), face->family_of(U'a'));
  }

  // Keycaps and emoji presentation are drawn in colour; the same characters as text are not.
  const auto coloured = [&](std::string_view text) {
    Image picture(120, 60, WHITE);
    face->draw(picture, 5, 5, text, CAPTION_INK);
    int count = 0;
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x) {
        const Rgba p = picture.at(x, y);
        count += std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 60;
      }
    return count;
  };
  for (const char* emoji : {"1\uFE0F\u20E3", "#\uFE0F\u20E3", "\u2764\uFE0F", "\u2B50"})
    EXPECT_GT(coloured(emoji), 60) << emoji;
  for (const char* text : {"1", "#", "\u2764\uFE0E"}) EXPECT_EQ(coloured(text), 0) << text;
}

// A lead phrase in the bold face stays bold in every script: the faces found for the characters
// the bold caption face lacks are bold ones too.
TEST_F(ScriptCaptions, BoldTextIsBoldInEveryScript) {
  FaceCache bold{find_bold_font_source(find_font_source())};
  const auto ink = [&](FaceCache& cache, std::string_view text) {
    Image picture(400, 80, WHITE);
    cache.get(32)->draw(picture, 5, 5, text, CAPTION_INK);
    long dark = 0;
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x) dark += 255 - picture.at(x, y).g;
    return dark;
  };
  for (const char* text : {"Bottle", "保温杯", "ขวดน้ำสแตนเลส", "قارورة حرارية", "थर्मस बोतल", "בקבוק תרמי"})
    EXPECT_GT(ink(bold, text), ink(faces, text) * 11 / 10) << text;
}

// Right-to-left paragraphs read from the right: the first word stored is drawn rightmost, a
// model number inside keeps its own order, and the caption is right-aligned in its box.
TEST_F(ScriptCaptions, RightToLeftTextReadsFromTheRight) {
  const auto face = draw.font(24);
  for (const char* line : {"שלום USB-C", "زجاجة 2.4GHz"}) EXPECT_EQ(paragraph_direction(line), Direction::rtl) << line;
  expect_pieces_in_place(*face, {{"שלום USB-C", "שלום", "USB-C"}, {"زجاجة 2.4GHz", "زجاجة", "2.4GHz"}});
  EXPECT_EQ(paragraph_direction("USB-C שלום"), Direction::ltr);

  // The caption's lines are right-aligned: ink reaches the box's right edge, not its left.
  Image box(400, 200, WHITE);
  Draw on{box, &faces};
  fit_text(on, "زجاجة حافظة للحرارة", Box{10, 10, 380, 180}, 30);
  int leftmost = 400, rightmost = -1;
  for (int y = 0; y < box.height; ++y)
    for (int x = 0; x < box.width; ++x)
      if (box.at(x, y) != WHITE) leftmost = std::min(leftmost, x), rightmost = std::max(rightmost, x);
  EXPECT_GT(rightmost, 380);
  EXPECT_GT(leftmost, 100);
}

// A number with its unit reads the same wherever it stands in a right-to-left paragraph: after
// the Arabic (drawn leftmost) or before it (drawn rightmost), "65°C" keeps its own order, never
// "C°65"; a standard's name keeps its version after it ("Wi-Fi 6", never "6 Wi-Fi").
TEST_F(ScriptCaptions, NumbersWithUnitsAndStandardNamesKeepTheirOrderInRightToLeftLines) {
  expect_pieces_in_place(*draw.font(24), {
                                             {"حتى 65°C", "حتى", "65°C"},
                                             {"65°C حتى", "65°C", "حتى"},
                                             {"زجاجة 5V/2A", "زجاجة", "5V/2A"},
                                             {"ساعة مع Wi-Fi 6", "ساعة مع", "Wi-Fi 6"},
                                             {"شحن سريع PD 3.0", "شحن سريع", "PD 3.0"},
                                         });
}

// A title written as one long hyphenated compound wraps after its hyphens on the Amazon banner's
// title box (40 % x 70 % of 1464 x 600) instead of shrinking until it fits on one line.
TEST_F(ScriptCaptions, ALongHyphenatedTitleWrapsInsteadOfShrinking) {
  const std::string title = "Ultra-Lightweight-Stainless-Steel-Vacuum-Insulated-Travel-Water-Bottle";
  const CaptionLayout layout = layout_caption(draw, title, Box{58.56, 72, 585.6, 420}, 46);
  EXPECT_EQ(layout.size, 46);
  ASSERT_GT(layout.lines.size(), 1u);
  std::string joined;
  for (std::size_t k = 0; k < layout.lines.size(); ++k) {
    EXPECT_TRUE(k + 1 == layout.lines.size() || layout.lines[k].ends_with("-")) << layout.lines[k];
    joined += layout.lines[k];
  }
  EXPECT_EQ(joined, title);
}

// Inputs that once made fitting slow (it grew with the cube, then the square, of their length):
// a run of signs that may not start a line, one compound of many hyphens, words of signs. They
// are laid out like any caption: every line fits its box and holds the text in order, or the
// caption is refused as not fitting.
TEST_F(ScriptCaptions, LongRunsOfSignsAndHyphensAreLaidOutOrRefused) {
  const Box box{0, 0, 900, 900};
  for (const auto& [piece, count] :
       std::vector<std::pair<std::string, int>>{{"%", 1000}, {"a-", 1000}, {"%%%%%%%%%% ", 300}}) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    try {
      const CaptionLayout layout = layout_caption(draw, text, box, 46);
      std::string joined, blank_free;
      for (const std::string& line : layout.lines) {
        EXPECT_LE(layout.face->advance(line), box.w) << piece;
        joined += line;
      }
      for (const char c : text)
        if (c != ' ') blank_free += c;
      joined.erase(std::remove(joined.begin(), joined.end(), ' '), joined.end());
      EXPECT_EQ(joined, blank_free) << piece;
    } catch (const CaptionDoesNotFit&) {
      EXPECT_EQ(piece.front(), '%');  // no line may start with one: a single line, too wide
    }
  }
}

}  // namespace
}  // namespace pictora
