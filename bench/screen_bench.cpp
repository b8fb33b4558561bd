// What every brief validation does: construct a checker from the shipped rule file and run the
// seventeen screens over a brief of about 900 characters as typed, then over its folded copy,
// then (the gate as it runs) over the typed, folded and de-disguised copies. Prints the median and
// worst of many runs for each, and apart from them the first run, which also loads ICU's data and
// builds the transliterators and the spoof checker once per thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/compliance/checker.h"
#include "core/utils/unicode.h"
#include "core/utils/utf8.h"

using namespace pictora;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  // title, features, dimensions and scene joined as validation joins them; bilingual and honest.
  const std::string text =
      "Insulated steel travel bottle 750 ml, leak-proof lid / 不锈钢保温旅行水瓶 750毫升\n"
      "Double-wall vacuum insulation keeps drinks cold for 24 hours and hot for 12 hours. Powder-coated non-slip "
      "grip; BPA-free lid with a fold-away carry loop. Wide mouth fits ice cubes and a cleaning brush. "
      "双层真空保温：冷饮保持24小时，热饮保持12小时。防滑粉末涂层外壳，无双酚A杯盖，可放入车载杯架。\n"
      "Height 26.5 cm, diameter 7.4 cm, weight 380 g / 高26.5厘米，直径7.4厘米，重380克\n"
      "A bright kitchen counter in the morning, the bottle beside a lunch box and a folded linen towel, soft window "
      "light from the left, a few drops of condensation on the steel, a green plant slightly out of focus behind it, "
      "and a notebook with a pen on the right side of the frame. 清晨明亮的厨房台面，水瓶放在午餐盒旁边，"
      "左侧柔和的窗光，背景中一盆略微虚化的绿植，画面右侧放着笔记本和钢笔。 Calm, natural and uncluttered, "
      "with neutral colours that let the blue bottle stand out as the main subject of the picture, and enough "
      "empty space above it for the title.";
  // Full-width letters and traditional characters, as some sellers type: the folded copy differs;
  // and letters spaced out, so the de-disguised copy differs from both.
  const std::string typed = text + " ＢＰＡ－ｆｒｅｅ 保溫 S T E E L";
  for (const int copies : {0, 1, 2, 3}) {  // 0: constructing the checker alone
    std::vector<double> ms;
    std::size_t findings = 0;
    double first_ms = 0;
    for (int i = -1; i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const ComplianceChecker checker;
      if (copies == 0) {
        findings = checker.rules().size();
      } else if (copies == 3) {
        findings = screen_brief_forms(checker, typed).size();
      } else {
        findings = screen_brief_text(checker, typed).size();
        if (copies == 2) findings += screen_brief_text(checker, uni::fold_for_screening(typed)).size();
      }
      const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (i < 0)
        first_ms = took;
      else
        ms.push_back(took);
    }
    std::sort(ms.begin(), ms.end());
    std::printf(
        "{\"brief_chars\": %zu, \"copies\": %d, \"runs\": %d, \"findings\": %zu, \"median_ms\": %.2f, "
        "\"worst_ms\": %.2f, \"first_ms\": %.2f}\n",
        utf8::length(typed), copies, runs, findings, ms[ms.size() / 2], ms.back(), first_ms);
  }
  return 0;
}
