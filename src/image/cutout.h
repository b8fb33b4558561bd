// Isolating the product: photos with transparency are taken as already cut out; opaque photos
// get a mask from the U2NetP segmentation network (ONNX Runtime, CPU), which replaces only
// their alpha. Either way the result is cropped to the product.
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>

#include "image/image.h"
#include "image/model.h"

namespace pictora {

inline constexpr const char* PRODUCT_NOT_ISOLATED =
    "Product could not be isolated. Use a clearer photo or a transparent PNG.";
inline constexpr int OPACITY_THRESHOLD = 250;  // lowest alpha at which a photo counts as opaque
inline constexpr int MASK_THRESHOLD = 32;      // alpha above this counts as product
inline constexpr long long MIN_PRODUCT_AREA = 100;
inline constexpr int NETWORK_SIZE = 320;

class ProductNotIsolated : public std::runtime_error {
 public:
  ProductNotIsolated() : std::runtime_error(PRODUCT_NOT_ISOLATED) {}
};

// True when every pixel's alpha is at least OPACITY_THRESHOLD.
bool is_opaque(const Image& image);

// The picture cropped to its product: the main region(s) of alpha > MASK_THRESHOLD with the faint
// alpha attached to them (a soft shadow, an edge's fringe); detached specks are cleared and do
// not widen the crop. Throws ProductNotIsolated when nothing, or a box under 100 pixels, is left.
Image crop_to_product(const Image& image);

// Whether faint, grey alpha lies below the solid body (x, y, w, h: alpha above half) of a
// cutout, over at least 2 % of the body's height: the soft shadow an export with "shadow" on
// bakes in. A fringe of a few rows, or translucent colour (a glass foot), is not one.
bool has_baked_shadow(const Image& product, int body_x, int body_y, int body_w, int body_h);

// What in a cutout looks like a photo's backdrop rather than a product on transparency. Light
// grey is 160 to 234 in lightness: a backdrop is light, and a white one would not show on white.
struct BackdropSigns {
  // "Opaque" here is nearly so: alpha above 200.
  long long opaque_pixels = 0;
  int opaque_sides = 0;     // sides opaque along 90 % of their length: left 1, top 2, right 4, bottom 8
  double backdrop_ring = 0;  // share of its outermost ring of pixels that is opaque and light grey
};
BackdropSigns backdrop_signs(const Image& product);

// Where the time of the last segmentation went, in milliseconds (for benchmarks).
struct SegmentationTimings {
  double session_ms = 0;  // 0 unless this call created the session
  double pre_ms = 0;
  double inference_ms = 0;
  double post_ms = 0;
};

// Owns one inference session, created at the first opaque photo and kept; a failed creation
// leaves none, so the next opaque photo tries again.
class Segmenter {
 public:
  explicit Segmenter(ModelSource source = {});
  ~Segmenter();
  Segmenter(const Segmenter&) = delete;
  Segmenter& operator=(const Segmenter&) = delete;

  // The product alone, cropped to it; the photo itself is never changed.
  Image cutout(const Image& photo);
  bool has_session() const;
  // Lets the session go (its memory with it); the next opaque photo creates it again.
  void release();
  // The next session comes from `source`; the current one is let go.
  void use(ModelSource source);
  SegmentationTimings last_timings() const;

 private:
  struct Session;
  ModelSource source_;
  mutable std::mutex mutex_;
  std::unique_ptr<Session> session_;
  SegmentationTimings timings_;
};

// The process-wide cutout (one session per process, the build's model source).
Image cutout(const Image& source);
// Lets the process-wide session go (Segmenter::release); the next opaque photo pays for its
// creation again.
void release_cutout_session();
bool cutout_session_held();
// The process-wide cutout from another model source, for benchmarks that bring a model of
// their own; any session made from the previous source is let go.
void use_cutout_model(ModelSource source);

// Opens the ONNX Runtime library once per process; throws ModelError when it is missing or
// too old. Every use of the runtime goes through it.
void load_inference_runtime();
// Opens the runtime and creates its environment, without any model.
void check_inference_runtime();

}  // namespace pictora
