// Cuts an opaque 4000 x 3000 and a 1000 x 1000 photo out with a model of the real network's
// size (the published architecture, untrained weights) and prints the session creation time and
// the medians of pre-processing, inference and post-processing, plus the peak resident memory.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "core/utils/memory.h"
#include "image/cutout.h"

using namespace pictora;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A light backdrop with a darker product in the middle and some texture, fully opaque.
Image opaque_photo(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.row(y) + static_cast<std::size_t>(x) * 4;
      const bool product = std::abs(x - w / 2) < w / 6 && std::abs(y - h / 2) < h / 3;
      const int grain = (x * 7 + y * 13) % 9;
      p[0] = static_cast<std::uint8_t>(product ? 40 + grain : 235 - grain);
      p[1] = static_cast<std::uint8_t>(product ? 90 + grain : 236 - grain);
      p[2] = static_cast<std::uint8_t>(product ? 140 : 238);
      p[3] = 255;
    }
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  tune_allocator_for_pictures();  // as the programs do
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODEL.onnx [RUNS]\n", argv[0]);
    return 2;
  }
  const fs::path model = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const fs::path home = model.parent_path();
  if (model.filename() != MODEL_FILE) {
    std::fprintf(stderr, "the model must be named %s\n", MODEL_FILE);
    return 2;
  }
  ::setenv("U2NET_HOME", home.c_str(), 1);
  ModelSource source;
  source.sha256 = sha256_file_hex(model);
  Segmenter segmenter(source);

  double session_ms = 0;
  for (const auto& [w, h] : {std::pair{4000, 3000}, std::pair{1000, 1000}}) {
    const Image photo = opaque_photo(w, h);
    std::vector<double> pre, inference, post;
    for (int i = 0; i < runs; ++i) {
      try {
        segmenter.cutout(photo);
      } catch (const ProductNotIsolated&) {
        // Untrained weights may isolate nothing; the work measured is the same.
      }
      const SegmentationTimings t = segmenter.last_timings();
      if (t.session_ms > 0) session_ms = t.session_ms;
      pre.push_back(t.pre_ms);
      inference.push_back(t.inference_ms);
      post.push_back(t.post_ms);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "{\"photo\": \"%dx%d\", \"runs\": %d, \"session_ms\": %.1f, \"median_pre_ms\": %.1f, "
        "\"median_inference_ms\": %.1f, \"median_post_ms\": %.1f, \"peak_rss_mb\": %.1f}\n",
        w, h, runs, session_ms, median(pre), median(inference), median(post), usage.ru_maxrss / 1024.0);
  }
  return 0;
}
