#pragma once

#include <functional>
#include <string>

#include "image/image.h"

namespace pictora::test {

// The self-test's sample photo: 300 x 300 fully transparent with an opaque "#205577" rectangle
// whose corners (90, 20) and (210, 280) are both inside it. Cut out without any model.
inline Image self_test_sample() {
  Image img(300, 300, Rgba{0, 0, 0, 0});
  for (int y = 20; y <= 280; ++y)
    for (int x = 90; x <= 210; ++x) {
      std::uint8_t* p = img.row(y) + x * 4;
      p[0] = 0x20, p[1] = 0x55, p[2] = 0x77, p[3] = 255;
    }
  return img;
}

// The text of the exception `f` throws, or "ok".
inline std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "ok";
}

}  // namespace pictora::test
