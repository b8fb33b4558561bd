// How fitting a caption grows with its length: long runs of the pieces that once made it grow
// with the square or the cube (signs that may not start a line, one compound of many hyphens,
// words of signs), laid out in a 300 x 300 box from size 46 down. Prints the median time per
// length; tripling the length should about triple the time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/text.h"

using namespace pictora;

int main() {
  FaceCache faces(find_font_source());
  Image canvas(10, 10, WHITE);
  Draw draw{canvas, &faces};
  for (const char* piece : {"%", "a-", "%%%%%%%%%% ", "1 %"}) {
    std::printf("{\"caption_piece\": \"%s\"", piece);
    for (const int count : {300, 1000, 3000}) {
      std::string text;
      for (int i = 0; i < count; ++i) text += piece;
      std::vector<double> ms;
      for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        try {
          layout_caption(draw, text, Box{0, 0, 300, 300}, 46);
        } catch (const CaptionDoesNotFit&) {
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      std::sort(ms.begin(), ms.end());
      std::printf(", \"x%d_ms\": %.1f", count, ms[ms.size() / 2]);
    }
    std::printf("}\n");
  }
}
