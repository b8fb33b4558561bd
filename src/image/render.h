// The product image pack: cutout, per-platform images, manifest.json and the ZIP.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/utils/json.h"
#include "image/brief.h"
#include "image/cutout.h"
#include "image/image.h"
#include "image/text.h"

namespace pictora {

struct OutputEntry {
  std::string name;
  std::string kind;
  std::string platform;
  std::optional<int> width;  // images only
  std::optional<int> height;

  Json to_json() const;
  friend bool operator==(const OutputEntry&, const OutputEntry&) = default;
};

// Called once with the brief; returns the background (any size) and the model name to record.
using BackgroundFn = std::function<std::pair<Image, std::string>(const Brief& brief)>;
// Called once with the decoded photo; returns the product alone, cropped to it.
using CutoutFn = std::function<Image(const Image& photo)>;

inline constexpr const char* MANIFEST_NAME = "manifest.json";
inline constexpr const char* BUNDLE_NAME = "product-image-pack.zip";
inline constexpr const char* CUTOUT_NAME = "product-cutout.png";

// Renders the pack into `out` (created when missing) and returns the image entries, then the
// manifest's, then the ZIP's. The photo is decoded and cut out before the background is asked
// for, so a bad photo never costs a background. The first failure propagates; images written
// before it stay, and no manifest or ZIP is written then, except at a full disk (DiskFull):
// every file of the pack is removed then, giving its room back. `facts`, when given, is the brief as
// it arrived (the seller's file, the ledger's stored form, a submission), which the manifest
// records as it is; otherwise the manifest records to_json(brief).
std::vector<OutputEntry> render_pack(const std::filesystem::path& source_path, const Brief& brief,
                                     const std::filesystem::path& out, const BackgroundFn& background_fn,
                                     const CutoutFn& cutout_fn, const Json* facts = nullptr);

// A photo already decoded by the caller (who read and checked its file once), with the time
// its decoding took, which the manifest's "cutout_ms" includes as if decoded here.
struct DecodedPhoto {
  Image image;
  std::chrono::steady_clock::duration decode_time{};
};
std::vector<OutputEntry> render_pack(DecodedPhoto photo, const Brief& brief, const std::filesystem::path& out,
                                     const BackgroundFn& background_fn, const CutoutFn& cutout_fn,
                                     const Json* facts = nullptr);

// How the product will look in its pack, judged from its cutout before anything is paid for:
// how much the most enlarged picture scales it up, the smallest share of a main image its solid
// body fills (its longer side, alpha above half: a faint shadow is neither counted nor sized), how
// far its edge stands out from white (0..255, the average of 255 minus the lightness of its left
// and right edge on every row), and whether the cutout kept the photo's backdrop: half of its
// outermost ring is opaque light grey, or a quarter is and it also covers 90 % of the photo
// nearly opaquely or is so along two or more of the photo's own sides. A dark backdrop kept is
// not told from a trimmed dark product.
struct ProductFit {
  double enlargement = 1;
  double main_fill = 1;
  int edge_contrast = 255;
  bool backdrop_kept = false;
  double photo_cover = 0;  // share of the photo its opaque pixels cover
  int border_sides = 0;    // of the photo's sides along which it is opaque
};
// What of a cutout that takes: its size, the box of its clearly solid part, its edge's contrast,
// whether it brings its own shadow, and the size of the photo it was cut from (0 when unknown:
// then nothing is said of a backdrop) with what of it looks like that photo's backdrop.
struct ProductShape {
  int width = 0, height = 0;
  int solid_width = 0, solid_height = 0;
  int edge_contrast = 255;
  int solid_left = 0, solid_top = 0;
  bool baked_shadow = false;
  int photo_width = 0, photo_height = 0;
  BackdropSigns backdrop;
};
ProductShape product_shape(const Image& product, std::array<int, 2> photo_size = {0, 0});
ProductFit assess_product(const ProductShape& shape, const Brief& brief);
inline ProductFit assess_product(const Image& product, const Brief& brief, std::array<int, 2> photo_size = {0, 0}) {
  return assess_product(product_shape(product, photo_size), brief);
}

// What a seller should know of that before paying, one bilingual line each; nothing when fine.
inline constexpr double MAX_ENLARGEMENT = 2.0;
inline constexpr double MIN_MAIN_FILL = 0.85;  // of the main image, as marketplaces ask
inline constexpr int MIN_EDGE_CONTRAST = 12;
inline constexpr double MAX_PHOTO_COVER = 0.9;
inline constexpr double MAX_BACKDROP_RING = 0.5;  // of the cutout's outermost ring, light grey and opaque
std::vector<std::string> product_warnings(const ProductFit& fit);

// Whether every caption of the brief's pack fits its box, decided as rendering decides it
// (fitting depends only on the words, the image sizes and the font). Throws CaptionDoesNotFit
// for the first that does not; draws, writes and requests nothing.
void check_captions_fit(const Brief& brief);

// The file names of the platform images a pack of this brief holds, in pack order (a features
// or dimensions image only when the brief has that text). Reads the image templates.
std::vector<std::string> planned_pictures(const Brief& brief);

// Every file name a pack of any brief can hold beside its manifest: each platform's pictures of
// the image templates, and the cutout. Reads the image templates.
std::set<std::string> pack_picture_names();

// The box (before truncation) in which an image of `kind` ("main", "scene", "features",
// "dimensions", "banner", "social") and size w x h places the product.
Box product_box(std::string_view kind, int w, int h);

// The background scaled and centre-cropped to exactly tw x th (the region may have fractional
// edges and is sampled exactly).
Image fitted_background(const Image& background, int tw, int th);

}  // namespace pictora
