// An opaque photo cut out with the tests' fixture model, written as PNG: the Windows build's
// cutout under Wine is compared with the Linux build's, pixel for pixel. Test builds only.
//   fixture_cutout PHOTO OUT.png MODELS_DIR
#include <cstdio>
#include <exception>

#include "core/utils/files.h"
#include "core/utils/process.h"
#include "image/cutout.h"
#include "image/encode.h"
#include "image/load.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: fixture_cutout PHOTO OUT.png MODELS_DIR\n");
    return 2;
  }
  try {
    pictora::set_env("U2NET_HOME", argv[3]);
    pictora::ModelSource fixture;
    fixture.sha256 = PICTORA_FIXTURE_MODEL_SHA256;
    fixture.download = false;  // the fixture is in place; nothing is fetched
    pictora::Segmenter segmenter(fixture);
    const pictora::Image cut = segmenter.cutout(pictora::load_image(pictora::path_from_text(argv[1])));
    pictora::write_file(pictora::path_from_text(argv[2]), pictora::encode_png(cut));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fixture_cutout: %s\n", e.what());
    return 1;
  }
}
