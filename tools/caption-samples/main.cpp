// Renders the Amazon features image and banner of one brief per language a seller writes in and
// saves them as PNG, for looking at how captions are set: pictora-caption-samples OUT_DIR.
// The product is a drawn bottle on white (a real cutout is not what these pictures are about).
#include <cstdio>
#include <exception>
#include <filesystem>

#include "core/utils/files.h"
#include "core/utils/json.h"
#include "image/encode.h"
#include "image/load.h"
#include "image/render.h"

namespace fs = std::filesystem;
using namespace pictora;

namespace {

struct Sample {
  const char* name;
  const char* title;
  const char* features;
};

// Titles and features as sellers write them, long enough to wrap.
constexpr Sample kSamples[] = {
    {"en", "Ultra-Lightweight-Stainless-Steel-Vacuum-Insulated-Travel-Water-Bottle",
     "Keeps drinks cold for 24 hours; holds 16.9 fl oz; leak-proof lid; BPA free 1\uFE0F\u20E3"},
    {"zh", "保温旅行水杯 500 毫升，防漏杯盖，适合送礼的生日礼物",
     "冷饮保冷24小时；不含双酚A；一键开盖，单手即可饮用❤\uFE0F"},
    {"ja", "ステンレス製保温ボトル 500ml 漏れにくいフタ", "冷たい飲み物を24時間キープ。漏れにくいフタ。BPAフリー"},
    {"ko", "스테인리스 보온 텀블러 500ml 새지 않는 뚜껑", "음료를 24시간 차갑게 유지; 새지 않는 뚜껑; BPA 프리"},
    {"de", "Isolierte Reiseflasche aus Edelstahl, spülmaschinenfest, 500 ml",
     "Hält Getränke 24 Stunden kalt; spülmaschinenfester Deckel; BPA-frei; 65 °C heiß"},
    {"ru", "Термобутылка из нержавеющей стали, 500 мл, с герметичной крышкой",
     "Сохраняет напитки холодными 24 часа; герметичная крышка; без BPA"},
    {"vi", "Bình giữ nhiệt bằng thép không gỉ 500 ml, nắp chống rò rỉ",
     "Giữ đồ uống lạnh trong 24 giờ; nắp chống rò rỉ; không chứa BPA"},
    {"th", "ขวดน้ำสแตนเลสเก็บความเย็น 500 มล. ฝาปิดกันรั่ว", "เก็บความเย็นได้นาน 24 ชั่วโมง ฝาปิดกันรั่วซึม ปลอดสาร BPA"},
    {"ar", "زجاجة سفر معزولة من الفولاذ المقاوم للصدأ سعة 500 مل",
     "تحافظ على برودة المشروبات لمدة 24 ساعة؛ غطاء مانع للتسرب؛ طراز USB-C 2.0"},
};

Image drawn_bottle() {
  Image photo(600, 900, WHITE);
  for (int y = 120; y < 860; ++y)
    for (int x = 200; x < 400; ++x) {
      std::uint8_t* p = photo.row(y) + x * 4;
      p[0] = 34, p[1] = 86, p[2] = 120;
    }
  return photo;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pictora-caption-samples OUT_DIR\n");
    return 2;
  }
  try {
    const fs::path out = argv[1];
    fs::create_directories(out);
    const fs::path photo = out / "bottle.png";
    write_file(photo, encode_png(drawn_bottle()));
    for (const Sample& s : kSamples) {
      Brief brief;
      brief.title = s.title;
      brief.features = s.features;
      brief.dimensions = "26 cm";
      brief.platforms = {"amazon"};
      brief.style = "studio";
      const fs::path pack = out / s.name;
      render_pack(
          photo, brief, pack,
          [](const Brief&) {
            return std::pair{Image(1024, 1024, Rgba{243, 244, 246, 255}), "none"};
          },
          [](const Image& p) {
            Image product = p;  // white is background, the rest is product
            for (int y = 0; y < product.height; ++y)
              for (int x = 0; x < product.width; ++x)
                if (product.at(x, y) == WHITE) product.row(y)[x * 4 + 3] = 0;
            return product;
          });
      for (const char* kind : {"features", "banner"})
        write_file(out / (std::string(s.name) + "-" + kind + ".png"),
                   encode_png(load_image(pack / ("amazon-" + std::string(kind) + ".jpg"))));
      std::printf("%s\n", s.name);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
