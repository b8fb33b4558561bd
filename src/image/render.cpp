#include "image/render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/utils/files.h"
#include "core/utils/numeric.h"
#include "core/utils/zip.h"
#include "image/infographic.h"
#include "image/layout.h"
#include "image/load.h"
#include "image/ops.h"
#include "image/templates.h"
#include "image/text.h"
#include "image/vips_bridge.h"

namespace pictora {
namespace {

// Copied in this order into the manifest's review_required list.
const char* const kReviewNotes[] = {
    "Check cutout edges, product colour and labels against the original.",
    "Captions and dimensions are customer supplied, not inferred measurements.",
    "1600px exports may include resized AI backgrounds; not native high-resolution detail.",
    "Main images contain no added captions. Scene, banner and social images are secondary/marketing assets.",
    "Seller must verify category-specific marketplace requirements. No auto-publishing.",
};

// A new kind needs a case in kind_name, product_fractions, captions_of and draw_variant, and a
// place in the list that the public product_box searches.
enum class Kind { Cutout, Main, Scene, Features, Dimensions, Banner, Social };

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Cutout: return "cutout";
    case Kind::Main: return "main";
    case Kind::Scene: return "scene";
    case Kind::Features: return "features";
    case Kind::Dimensions: return "dimensions";
    case Kind::Banner: return "banner";
    case Kind::Social: return "social";
  }
  return "";
}

// Within one render every image of the same kind and size is the same picture (the product,
// background and brief are shared), so each distinct variant is drawn and encoded once.
struct Variant {
  Kind kind;
  int w, h;
  friend bool operator==(const Variant&, const Variant&) = default;
};

// Holds an index and not a pointer, because the variants vector still grows while jobs are being
// added.
struct Job {
  OutputEntry entry;
  std::size_t variant;
};

// The seller's words a pack shows.
struct Texts {
  std::string title, features, dimensions;
};

// The background and what every image drawn on it shares: its premultiplied copy for the
// resampler, or its one colour.
struct Background {
  // Only a reference: the image passed to prepared must outlive this object.
  const Image& image;
  std::optional<Rgba> colour;
  // Left empty when colour is set, since fitted then fills the canvas and never resamples.
  Image premultiplied;
};

struct Inputs {
  const Image& product;
  const Image& product_premultiplied;
  ProductBody body;
  const Background& background;
  Texts texts;
  std::vector<FeatureItem> features;
  Rgba accent;
};

// Declared ahead because draw_variant needs it, while its definition stands further down beside
// prepared.
Image fitted(const Background& background, int tw, int th);

Texts texts_of(const Brief& brief) { return {brief.title, brief.features, brief.dimensions}; }

std::array<int, 2> size_of(const Json& preset, const char* member) {
  const Json& s = preset.at(member);
  return {s.at(0).get<int>(), s.at(1).get<int>()};
}

Box frac(int w, int h, double fx, double fy, double fw, double fh) { return {fx * w, fy * h, fw * w, fh * h}; }

// Where each image puts the product, as fractions of its width and height.
Box product_fractions(Kind k) {
  switch (k) {
    // Centred with a margin of 6 % on each side. A solid product that fills its cutout reaches
    // about 0.88 of the image, a little above the 0.85 of MIN_MAIN_FILL.
    case Kind::Main: return {0.06, 0.06, 0.88, 0.88};
    case Kind::Scene: return {0.16, 0.25, 0.68, 0.67};
    case Kind::Features: return {0.06, 0.26, 0.46, 0.65};
    case Kind::Dimensions: return {0.15, 0.22, 0.70, 0.57};
    case Kind::Banner: return {0.55, 0.08, 0.40, 0.84};
    case Kind::Social: return {0.10, 0.35, 0.80, 0.54};
    // The cutout is the product itself at its own size, so there is nothing to place.
    case Kind::Cutout: break;
  }
  throw std::invalid_argument("the cutout has no product box");
}

Box product_box(Kind k, int w, int h) {
  const Box f = product_fractions(k);
  return frac(w, h, f.x, f.y, f.w, f.h);
}

// Pictures of a place stand the product on its floor, so a wide product and a tall one share
// one ground line; the others centre it.
Stand stand_of(Kind k) { return k == Kind::Scene || k == Kind::Banner || k == Kind::Social ? Stand::Ground : Stand::Centre; }
bool shadowed(Kind k) { return k == Kind::Scene || k == Kind::Features || k == Kind::Banner || k == Kind::Social; }

ProductBody body_of(const ProductShape& shape) {
  return {shape.solid_left, shape.solid_top, shape.solid_width, shape.solid_height, shape.baked_shadow};
}

// A caption an image draws: which text, its box as fractions of the image, its largest size as
// a fraction of the image's shorter side; drawn centred vertically in its box.
struct Caption {
  std::string Texts::*text;
  Box fractions;
  double max_size;
};

constexpr Caption kFeaturesTitle{&Texts::title, {0.06, 0.04, 0.88, 0.18}, 0.04};
constexpr Box kFeaturesList{0.57, 0.26, 0.37, 0.65};
constexpr double kFeaturesSize = 0.03;
constexpr Caption kDimensionsTitle{&Texts::title, {0.06, 0.03, 0.88, 0.17}, 0.03625};
// The banner's title fills the height of the panel on the left half; the social title the band.
constexpr Caption kBannerTitle{&Texts::title, {0.04, 0.08, 0.40, 0.84}, 0.09};
constexpr Caption kSocialTitle{&Texts::title, {0.08, 0.035, 0.84, 0.16}, 0.06};

std::vector<Caption> captions_of(Kind k) {
  switch (k) {
    case Kind::Features: return {kFeaturesTitle};
    case Kind::Dimensions: return {kDimensionsTitle};
    case Kind::Banner: return {kBannerTitle};
    case Kind::Social: return {kSocialTitle};
    default: return {};
  }
}

Box caption_box(const Box& f, int w, int h) { return frac(w, h, f.x, f.y, f.w, f.h); }
Box caption_box(const Caption& c, int w, int h) { return caption_box(c.fractions, w, h); }

Image draw_variant(const Variant& v, const Inputs& in, const Typefaces& faces) {
  const int W = v.w, H = v.h;
  const auto text = [&](Image& canvas, const Caption& c) {
    draw_caption_centred(canvas, faces.regular, in.texts.*c.text, caption_box(c, W, H), scaled_size(c.max_size, W, H));
  };
  const auto product = [&](Image& canvas) {
    place_product(canvas, in.product, in.body, product_box(v.kind, W, H), stand_of(v.kind), shadowed(v.kind),
                  &in.product_premultiplied);
  };
  switch (v.kind) {
    case Kind::Cutout: return in.product;
    case Kind::Main: {
      Image canvas(W, H, WHITE);
      product(canvas);
      return canvas;
    }
    case Kind::Scene: {
      Image canvas = fitted(in.background, W, H);
      product(canvas);
      return canvas;
    }
    case Kind::Features: {
      Image canvas(W, H, PANEL_GREY);
      text(canvas, kFeaturesTitle);
      product(canvas);
      draw_feature_list(canvas, faces, in.features, caption_box(kFeaturesList, W, H), scaled_size(kFeaturesSize, W, H),
                        in.accent);
      return canvas;
    }
    case Kind::Dimensions: {
      Image canvas(W, H, WHITE);
      text(canvas, kDimensionsTitle);
      const DimensionsPlan plan = plan_dimensions(in.texts.dimensions, W, H);
      const Placed body =
          place_product(canvas, in.product, in.body, plan.product, Stand::Centre, false, &in.product_premultiplied).body;
      draw_dimensions(canvas, faces.regular, plan, {static_cast<double>(body[0]), static_cast<double>(body[1]),
                                                    static_cast<double>(body[0] + body[2]),
                                                    static_cast<double>(body[1] + body[3])},
                      in.accent);
      return canvas;
    }
    case Kind::Banner: {
      Image canvas = fitted(in.background, W, H);
      fill_rect(canvas, 0, 0, static_cast<int>(0.5 * W), H, PANEL_GREY);
      product(canvas);
      text(canvas, kBannerTitle);
      return canvas;
    }
    case Kind::Social: {
      Image canvas = fitted(in.background, W, H);
      product(canvas);
      fill_rect(canvas, 0, 0, W, static_cast<int>(0.23 * H), PANEL_GREY);
      text(canvas, kSocialTitle);
      return canvas;
    }
  }
  throw std::logic_error("unknown image kind");
}

struct Planned {
  std::string name;
  Kind kind;
  std::string platform;
  int w, h;
};

// The platform images of a pack, in pack order. A platform the brief names twice is made once:
// its files would only be written twice and clash in the ZIP.
std::vector<Planned> plan_images(const Brief& brief, const Json& templates, const Texts& texts) {
  std::vector<Planned> plan;
  std::vector<std::string> done;
  const Json& platforms = templates.at("platforms");
  for (const std::string& key : brief.platforms) {
    if (std::find(done.begin(), done.end(), key) != done.end()) continue;
    done.push_back(key);
    if (!platforms.contains(key)) throw std::runtime_error("image templates have no platform '" + key + "'");
    const Json& preset = platforms.at(key);
    const auto [W, H] = size_of(preset, "square");
    plan.push_back({key + "-main.jpg", Kind::Main, key, W, H});
    plan.push_back({key + "-scene.jpg", Kind::Scene, key, W, H});
    if (!texts.features.empty()) plan.push_back({key + "-features.jpg", Kind::Features, key, W, H});
    if (!texts.dimensions.empty()) plan.push_back({key + "-dimensions.jpg", Kind::Dimensions, key, W, H});
    if (preset.contains("banner")) {
      const auto [EW, EH] = size_of(preset, "banner");
      plan.push_back({key + "-banner.jpg", Kind::Banner, key, EW, EH});
    }
    if (preset.contains("social")) {
      const auto [EW, EH] = size_of(preset, "social");
      plan.push_back({key + "-social.jpg", Kind::Social, key, EW, EH});
    }
  }
  return plan;
}

}  // namespace

std::vector<std::string> planned_pictures(const Brief& brief) {
  std::vector<std::string> names;
  for (const Planned& p : plan_images(brief, config(), texts_of(brief))) names.push_back(p.name);
  return names;
}

std::set<std::string> pack_picture_names() {
  Brief every;
  every.title = every.features = every.dimensions = "-";
  const Json templates = config();  // held: iterating a member of a temporary would dangle
  for (const auto& [key, platform] : templates.at("platforms").items()) every.platforms.push_back(key);
  std::set<std::string> names{CUTOUT_NAME};
  for (const Planned& p : plan_images(every, templates, texts_of(every))) names.insert(p.name);
  return names;
}

namespace {

std::string encode_variant(const Variant& v, const Inputs& in, const Typefaces& faces) {
  if (v.kind == Kind::Cutout) return encode_png(in.product);
  return encode_jpeg(draw_variant(v, in, faces));
}

// Draws and encodes every variant on two threads; a failure is kept with its variant so the
// files are still written in pack order up to the first job that needs a failed variant.
void encode_all(const std::vector<Variant>& variants, const Inputs& in, std::vector<std::string>& bytes,
                std::vector<Deflated>& deflated, std::vector<std::exception_ptr>& errors) {
  bytes.assign(variants.size(), {});
  deflated.assign(variants.size(), {});
  errors.assign(variants.size(), nullptr);
  // Largest pictures first, so that the two threads finish close together (each picture is
  // made on its own; the order changes no byte).
  std::vector<std::size_t> order(variants.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return static_cast<long long>(variants[a].w) * variants[a].h >
           static_cast<long long>(variants[b].w) * variants[b].h;
  });
  std::atomic<std::size_t> next{0};
  // One mapping of the font file serves both threads; a font that fails to load fails the
  // first caption, after the images before it, as drawing one by one would.
  std::shared_ptr<const FontSource> font_source, bold_source;
  std::exception_ptr font_error;
  try {
    font_source = find_font_source();
    bold_source = find_bold_font_source(font_source);
  } catch (...) {
    font_error = std::current_exception();
  }
  const auto worker = [&] {
    // FreeType faces are not shared between threads
    FaceCache regular(font_source, font_error), bold(bold_source, font_error);
    const Typefaces faces{regular, bold_source == font_source ? regular : bold};
    for (std::size_t n; (n = next++) < order.size();) {
      const std::size_t i = order[n];
      try {
        bytes[i] = encode_variant(variants[i], in, faces);
        // Compressed here, once per distinct file and in parallel, for the ZIP.
        deflated[i] = deflate_member(bytes[i]);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  std::thread helper(worker);
  worker();
  helper.join();
}

long long elapsed_ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return static_cast<long long>(round_half_even(std::chrono::duration<double>(b - a).count() * 1000.0));
}

Json entries_json(const std::vector<OutputEntry>& entries) {
  Json list = Json::array();
  for (const OutputEntry& e : entries) list.push_back(e.to_json());
  return list;
}

}  // namespace

// Looks the kind up by the same words that kind_name writes into the manifest. "cutout" is not in
// the list, so it is refused like any unknown word.
Box product_box(std::string_view kind, int w, int h) {
  for (Kind k : {Kind::Main, Kind::Scene, Kind::Features, Kind::Dimensions, Kind::Banner, Kind::Social})
    if (kind == kind_name(k)) return product_box(k, w, h);
  throw std::invalid_argument("no product box for image kind '" + std::string(kind) + "'");
}

void check_captions_fit(const Brief& brief) {
  const Json templates = config();
  const Texts texts = texts_of(brief);
  const std::shared_ptr<const FontSource> source = find_font_source();
  const std::shared_ptr<const FontSource> bold_source = find_bold_font_source(source);
  FaceCache faces(source), bold(bold_source);
  const Typefaces typefaces{faces, bold_source == source ? faces : bold};
  Image scratch(1, 1, WHITE);  // fitting only measures
  const Draw draw{scratch, &faces};
  const std::vector<FeatureItem> features = feature_items(texts.features);
  // Every character of every caption must be drawable first: a missing one would be left out.
  std::u32string missing;
  for (const std::string* text : {&texts.title, &texts.features, &texts.dimensions})
    for (const char32_t cp : draw.font(40, caption_language(*text))->undrawable(*text))
      if (missing.find(cp) == std::u32string::npos) missing.push_back(cp);
  if (!missing.empty()) throw UndrawableCharacters(missing);
  std::vector<Variant> checked;
  for (const Planned& p : plan_images(brief, templates, texts)) {
    const Variant v{p.kind, p.w, p.h};
    if (std::find(checked.begin(), checked.end(), v) != checked.end()) continue;
    checked.push_back(v);
    for (const Caption& c : captions_of(p.kind))
      fitted_caption(draw, texts.*c.text, caption_box(c, p.w, p.h), scaled_size(c.max_size, p.w, p.h));
    if (p.kind == Kind::Features)
      layout_feature_list(scratch, typefaces, features, caption_box(kFeaturesList, p.w, p.h),
                          scaled_size(kFeaturesSize, p.w, p.h));
    if (p.kind == Kind::Dimensions) check_dimensions(scratch, faces, plan_dimensions(texts.dimensions, p.w, p.h));
  }
}

ProductShape product_shape(const Image& product, std::array<int, 2> photo_size) {
  ProductShape shape;
  shape.width = product.width, shape.height = product.height;
  shape.photo_width = photo_size[0], shape.photo_height = photo_size[1];
  // What is clearly product: alpha above half (a soft shadow is not). Each row is scanned from
  // both ends to its first solid pixel, which is also where its edge meets the background.
  int left = product.width, top = product.height, right = -1, bottom = -1;
  long long edge = 0, edge_sum = 0;
  const auto solid = [&](int x, int y) { return product.row(y)[x * 4 + 3] > 128; };
  const auto add_edge = [&](int x, int y) {
    const std::uint8_t* p = product.row(y) + x * 4;
    edge_sum += 255 - (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
    ++edge;
  };
  for (int y = 0; y < product.height; ++y) {
    int first = 0;
    while (first < product.width && !solid(first, y)) ++first;
    if (first == product.width) continue;
    int last = product.width - 1;
    while (!solid(last, y)) --last;
    left = std::min(left, first), right = std::max(right, last), top = std::min(top, y), bottom = y;
    add_edge(first, y);
    add_edge(last, y);
  }
  if (photo_size[0] > 0 && photo_size[1] > 0) shape.backdrop = backdrop_signs(product);
  if (right < 0) return shape;
  shape.solid_left = left, shape.solid_top = top;
  shape.solid_width = right - left + 1;
  shape.solid_height = bottom - top + 1;
  shape.edge_contrast = static_cast<int>(edge_sum / edge);
  shape.baked_shadow = has_baked_shadow(product, left, top, shape.solid_width, shape.solid_height);
  return shape;
}

namespace {

// Whether the cutout looks like the photo it came from rather than a product on transparency.
// A side of the cutout is one of the photo's own when the cutout spans the photo across it.
void judge_backdrop(const ProductShape& shape, ProductFit& fit) {
  if (shape.photo_width <= 0 || shape.photo_height <= 0) return;
  const BackdropSigns& b = shape.backdrop;
  fit.photo_cover = static_cast<double>(b.opaque_pixels) / (static_cast<double>(shape.photo_width) * shape.photo_height);
  const bool spans_across = shape.width == shape.photo_width, spans_down = shape.height == shape.photo_height;
  for (int side = 0; side < 4; ++side)
    if (b.opaque_sides & (1 << side) && (side % 2 == 0 ? spans_across : spans_down)) ++fit.border_sides;
  // A cut-out product meets its box at a few points and a trimmed one shows its own edge there;
  // a ring largely of opaque light grey is a backdrop that will show on white.
  fit.backdrop_kept = b.backdrop_ring >= MAX_BACKDROP_RING ||
                      (b.backdrop_ring >= MAX_BACKDROP_RING / 2 && (fit.photo_cover >= MAX_PHOTO_COVER || fit.border_sides >= 2));
}

}  // namespace

ProductFit assess_product(const ProductShape& shape, const Brief& brief) {
  ProductFit fit;
  if (shape.width <= 0 || shape.height <= 0 || shape.solid_width <= 0) return fit;
  fit.edge_contrast = shape.edge_contrast;
  judge_backdrop(shape, fit);
  bool any_main = false;
  fit.enlargement = 0;
  for (const Planned& p : plan_images(brief, config(), texts_of(brief))) {
    const ProductPlacement at =
        plan_placement(shape.width, shape.height, body_of(shape), product_box(p.kind, p.w, p.h), stand_of(p.kind));
    fit.enlargement = std::max(fit.enlargement, static_cast<double>(at.picture[2]) / shape.width);
    if (p.kind != Kind::Main) continue;
    const double fill = std::max(static_cast<double>(at.body[2]) / p.w, static_cast<double>(at.body[3]) / p.h);
    fit.main_fill = any_main ? std::min(fit.main_fill, fill) : fill;
    any_main = true;
  }
  return fit;
}

std::vector<std::string> product_warnings(const ProductFit& fit) {
  std::vector<std::string> out;
  const auto fixed = [](double v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return std::string(buf);
  };
  if (fit.enlargement > MAX_ENLARGEMENT)
    out.push_back("the photo is small: results may look soft (enlarged " + fixed(fit.enlargement, 1) +
                  "×) / 图片较小：成品放大 " + fixed(fit.enlargement, 1) + " 倍，可能不够清晰");
  if (fit.main_fill < MIN_MAIN_FILL) {
    // Rounded toward the rule: 84.6 % read as "85 %" beside "85 % is asked for" looks like a pass.
    const std::string share = fixed(std::floor(fit.main_fill * 100), 0);
    out.push_back("the product fills only " + share + " % of the main image (85 % is asked for) / 商品仅占主图的 " +
                  share + "%（要求 85%）");
  }
  if (fit.backdrop_kept)
    out.push_back(
        "the cutout kept the photo's backdrop: the main image would show a box on white; use a transparent PNG or a "
        "photo with room around the product / 抠图保留了照片背景：主图会是白底上的色块；请使用透明 PNG 或商品四周留白的照片");
  if (fit.edge_contrast < MIN_EDGE_CONTRAST)
    out.push_back(
        "the product's edges barely stand out from white: a photo on a darker backdrop cuts out better / "
        "商品边缘与白色几乎无差别：请改用深色背景拍摄的照片");
  return out;
}

Json OutputEntry::to_json() const {
  Json j{{"name", name}, {"kind", kind}, {"platform", platform}};
  // The manifest and ZIP entries have no size, and their JSON leaves these members out instead of
  // writing null.
  if (width) j["width"] = *width;
  if (height) j["height"] = *height;
  return j;
}

namespace {

// Compares each pixel with the first and stops at the first difference, so an ordinary photo is
// usually dismissed early. A colour that is not fully opaque does not qualify.
std::optional<Rgba> single_opaque_colour(const Image& image) {
  if (image.empty()) return std::nullopt;
  const std::uint8_t* p = image.pixels.data();
  if (p[3] != 255) return std::nullopt;
  for (std::size_t i = 4; i < image.pixels.size(); i += 4)
    if (std::memcmp(p, p + i, 4) != 0) return std::nullopt;
  return Rgba{p[0], p[1], p[2], 255};
}

}  // namespace

namespace {

// Makes the premultiplied copy only when there is something to resample.
Background prepared(const Image& image) {
  Background b{image, single_opaque_colour(image), {}};
  if (!b.colour) b.premultiplied = premultiplied(image);
  return b;
}

// Cuts the longer direction down to the target's proportions around the centre, then scales. A
// 1536 x 1024 background for a 1600 x 1600 image has ratio 1.5 against 1, so rw becomes 1024, left
// is 256, and the region runs from 256 to 1280 over the full height.
Image fitted(const Background& background, int tw, int th) {
  const double bw = background.image.width, bh = background.image.height;
  const double target = static_cast<double>(tw) / th;
  const double source = bw / bh;
  double rw = bw, rh = bh;
  if (source > target)
    rw = target * bh;
  else if (source < target)
    rh = bw / target;
  const double left = (bw - rw) / 2, top = (bh - rh) / 2;
  // A background of one opaque colour (the self-test's, a plain studio wall) scales to that
  // colour exactly: the resampler's weights sum to one within rounding that cannot move an
  // 8-bit value. Filling saves scaling a whole canvas.
  if (background.colour) return Image(tw, th, *background.colour);
  return resample(background.image, background.premultiplied, tw, th, Region{left, top, left + rw, top + rh});
}

// The pictures of a pack: each distinct variant once, and the files that show it.
struct Outputs {
  std::vector<Variant> variants;
  std::vector<Job> jobs;

  void add(const std::string& name, Kind kind, const std::string& platform, int w, int h) {
    const Variant v{kind, w, h};
    std::size_t index = 0;
    while (index < variants.size() && !(variants[index] == v)) ++index;
    if (index == variants.size()) variants.push_back(v);
    jobs.push_back({OutputEntry{name, kind_name(kind), platform, w, h}, index});
  }
};

// Each variant's file bytes and their deflated form, or the failure that stopped it.
struct Encoded {
  std::vector<std::string> bytes;
  std::vector<Deflated> deflated;
  std::vector<std::exception_ptr> errors;
};

// The files written so far, in the pack's order, and the ZIP members they become (which point
// into the encoded bytes).
struct Written {
  std::vector<OutputEntry> entries;
  std::vector<ZipMember> members;
};

Written written_pictures(const std::filesystem::path& out, const std::vector<Job>& jobs, const Encoded& encoded) {
  Written written;
  for (const Job& job : jobs) {
    if (encoded.errors[job.variant]) std::rethrow_exception(encoded.errors[job.variant]);
    write_file(out / job.entry.name, encoded.bytes[job.variant]);
    written.entries.push_back(job.entry);
    written.members.push_back({job.entry.name, encoded.bytes[job.variant], &encoded.deflated[job.variant]});
  }
  return written;
}

// The pictures, then the manifest made from their entries, then the ZIP of them all; the
// entries of all three.
std::vector<OutputEntry> written_pack(const std::filesystem::path& out, const std::vector<Job>& jobs,
                                      const Encoded& encoded,
                                      const std::function<std::string(const std::vector<OutputEntry>&)>& manifest) {
  Written written = written_pictures(out, jobs, encoded);
  const std::string manifest_text = manifest(written.entries);
  write_file(out / MANIFEST_NAME, manifest_text);
  written.entries.push_back(OutputEntry{MANIFEST_NAME, "manifest", "all", std::nullopt, std::nullopt});
  written.members.push_back({MANIFEST_NAME, manifest_text});
  write_zip(out / BUNDLE_NAME, written.members);
  written.entries.push_back(OutputEntry{BUNDLE_NAME, "bundle", "all", std::nullopt, std::nullopt});
  return written.entries;
}

// Every file of the pack, whichever were written; anything else in `out` stays.
void remove_pack(const std::filesystem::path& out, const std::vector<Job>& jobs) noexcept {
  std::error_code ec;
  for (const Job& job : jobs) std::filesystem::remove(out / job.entry.name, ec);
  std::filesystem::remove(out / MANIFEST_NAME, ec);
  std::filesystem::remove(out / BUNDLE_NAME, ec);
}

// When each stage of a render ended, from the start of decoding.
struct Timings {
  std::chrono::steady_clock::time_point start, cut_out, background, laid_out;
};

// What a render made the manifest from, besides the brief.
struct ManifestFacts {
  const Json& templates;
  Timings timings;
  std::array<int, 2> source_size;
  const ProductShape& shape;
  const Image& background;
  const std::string& model;
  const Json* facts;
};

Json manifest_json(const Brief& brief, const ManifestFacts& f, const std::vector<OutputEntry>& entries) {
  const Timings& t = f.timings;
  Json manifest = Json::object();
  manifest["timings"] = {{"cutout_ms", elapsed_ms(t.start, t.cut_out)},
                         {"model_ms", elapsed_ms(t.cut_out, t.background)},
                         {"layout_ms", elapsed_ms(t.background, t.laid_out)}};
  manifest["template_version"] = f.templates.at("version");
  manifest["sku"] = brief.sku;
  manifest["title"] = brief.title;
  manifest["source_size"] = {f.source_size[0], f.source_size[1]};
  manifest["ai_background_native_size"] = {f.background.width, f.background.height};
  const ProductFit fit = assess_product(f.shape, brief);
  manifest["quality"] = {{"enlargement", std::round(fit.enlargement * 100) / 100},
                         {"main_fill", std::round(fit.main_fill * 1000) / 1000},
                         {"edge_contrast", fit.edge_contrast},
                         {"baked_shadow", f.shape.baked_shadow},
                         {"backdrop_kept", fit.backdrop_kept},
                         {"photo_cover", std::round(fit.photo_cover * 1000) / 1000},
                         {"border_sides", fit.border_sides},
                         {"backdrop_ring", std::round(f.shape.backdrop.backdrop_ring * 1000) / 1000}};
  manifest["model"] = f.model;
  manifest["outputs"] = entries_json(entries);
  manifest["review_required"] = Json::array();
  for (const char* note : kReviewNotes) manifest["review_required"].push_back(note);
  manifest["facts"] = f.facts ? *f.facts : to_json(brief);
  return manifest;
}

}  // namespace

// The temporary from prepared lives until the call has returned, and fitted returns an image of
// its own, so no reference is left hanging.
Image fitted_background(const Image& background, int tw, int th) { return fitted(prepared(background), tw, th); }

std::vector<OutputEntry> render_pack(const std::filesystem::path& source_path, const Brief& brief,
                                     const std::filesystem::path& out, const BackgroundFn& background_fn,
                                     const CutoutFn& cutout_fn, const Json* facts) {
  ensure_dir(out);
  const auto start = std::chrono::steady_clock::now();
  Image photo = load_image(source_path);
  return render_pack(DecodedPhoto{std::move(photo), std::chrono::steady_clock::now() - start}, brief, out,
                     background_fn, cutout_fn, facts);
}

std::vector<OutputEntry> render_pack(DecodedPhoto decoded, const Brief& brief, const std::filesystem::path& out,
                                     const BackgroundFn& background_fn, const CutoutFn& cutout_fn, const Json* facts) {
  using Clock = std::chrono::steady_clock;
  ensure_dir(out);
  Timings timings;
  timings.start = Clock::now() - decoded.decode_time;
  const std::array<int, 2> source_size{decoded.image.width, decoded.image.height};
  const Image product = [&] {
    const Image photo = std::move(decoded.image);  // released as soon as the product is cut out
    return cutout_fn(photo);
  }();
  timings.cut_out = Clock::now();
  const std::pair<Image, std::string> scene = background_fn(brief);
  const Image& background = scene.first;
  const std::string& model = scene.second;
  timings.background = Clock::now();
  const Json templates = config();

  Outputs outputs;
  outputs.add(CUTOUT_NAME, Kind::Cutout, "all", product.width, product.height);
  const Image product_premultiplied = premultiplied(product, 2);
  const Background shared_background = prepared(background);
  // Measured once: every picture sizes and stands the product by its solid body.
  const ProductShape shape = product_shape(product, source_size);
  const Inputs inputs{product,         product_premultiplied,         body_of(shape),          shared_background,
                      texts_of(brief), feature_items(brief.features), accent_colour(brief.style)};
  for (const Planned& p : plan_images(brief, templates, inputs.texts)) outputs.add(p.name, p.kind, p.platform, p.w, p.h);

  Encoded encoded;
  encode_all(outputs.variants, inputs, encoded.bytes, encoded.deflated, encoded.errors);
  try {
    return written_pack(out, outputs.jobs, encoded, [&](const std::vector<OutputEntry>& entries) {
      timings.laid_out = Clock::now();
      const ManifestFacts manifest_facts{templates, timings, source_size, shape, background, model, facts};
      return dump_json(manifest_json(brief, manifest_facts, entries), JsonLayout::Pretty);
    });
  } catch (const DiskFull&) {
    // A half pack would only hold room the caller needs to record why it stopped (its records
    // are often on the same disk); the next render writes the pack whole.
    remove_pack(out, outputs.jobs);
    throw;
  }
}

}  // namespace pictora
