// The infographics' text: features as a list with bold lead phrases, the seller's dimensions as
// measure lines along the product with their figures beside them, and titles centred in their
// panels. Only the seller's words are drawn; bullets and lines are shapes, never characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"
#include "image/text.h"

namespace pictora {

// One feature: its lead phrase (up to and including ":" or "：", or up to " – "), drawn in the
// bold face, and the rest as typed. `head` is empty when the item has no such phrase.
struct FeatureItem {
  std::string head, body;
  friend bool operator==(const FeatureItem&, const FeatureItem&) = default;
};

inline constexpr std::size_t MAX_FEATURE_ITEMS = 5;

// The features cut at line breaks, ";", "；" and "؛" into at most five items, blanks around each
// trimmed and empty ones dropped; the fifth holds everything from its start on, as typed.
std::vector<FeatureItem> feature_items(std::string_view features);

// The seller's dimensions split into figures ("Height 24 cm", "Ø 7 cm"), cut at line breaks,
// ";", "；", "؛", "，", "、", "،", " / " and commas not between digits. The first figure naming
// height (height, tall, H, 高, 高さ, 높이, ارتفاع…) goes beside the height line, the first naming
// width or diameter (else length) beside the width line; every other figure, in order, stays in
// `rest`. A figure naming two sides, or none, is never tied to a line.
struct DimensionFigures {
  std::string height, width;
  std::vector<std::string> rest;
  friend bool operator==(const DimensionFigures&, const DimensionFigures&) = default;
};
DimensionFigures dimension_figures(std::string_view dimensions);

// The faces an infographic draws with: the caption face and its bold.
struct Typefaces {
  FaceCache& regular;
  FaceCache& bold;
};

// The bold caption font: the bold of the shipped face (Noto Sans CJK, DejaVu Sans and their
// Windows counterparts); the caption font itself when IMAGE_FONT chooses another or none exists.
std::shared_ptr<const FontSource> find_bold_font_source(std::shared_ptr<const FontSource> regular);

// The one accent colour of a scene style (bullets, measure lines); the caption ink for a style
// the templates do not colour.
Rgba accent_colour(const std::string& style);

// What layout_caption gives, found without laying out the sizes whose lines could not fit the
// box's height however they broke. Throws CaptionDoesNotFit as it does.
CaptionLayout fitted_caption(const Draw& draw, std::string_view text, const Box& box, int max_size);

// The largest caption size at a canvas: `fraction` of its shorter side, so that text keeps its
// share of the picture on every canvas.
int scaled_size(double fraction, int w, int h);

// The features list fitted into `box`: every item at the largest size from `max_size` down to 14
// at which all fit. Throws CaptionDoesNotFit when none does.
struct FeatureListLayout {
  int size = 0;
  std::shared_ptr<const Face> regular, bold;
  struct Item {
    std::string text;  // head + body
    std::size_t head_bytes = 0;
    std::vector<std::string> lines;
    std::vector<Direction> directions;  // per line
  };
  std::vector<Item> items;
  double height = 0;  // of the block, from the first line's top to the last line's foot
};
FeatureListLayout layout_feature_list(Image& scratch, const Typefaces& faces, const std::vector<FeatureItem>& items,
                                      const Box& box, int max_size);

// Draws the list centred vertically in `box`, each item behind an `accent` bullet, the lead
// phrases bold. Throws CaptionDoesNotFit, having drawn nothing, when the list cannot fit.
void draw_feature_list(Image& canvas, const Typefaces& faces, const std::vector<FeatureItem>& items, const Box& box,
                       int max_size, Rgba accent);

// Where the caption's block starts within `box` when centred vertically: the block's height is
// its line pitches less the last line's leading.
double centred_top(const Box& box, std::size_t lines, int size);

// A caption fitted as fit_text fits it, drawn centred vertically in `box`; `centre` also centres
// each line horizontally. Throws CaptionDoesNotFit, having drawn nothing.
void draw_caption_centred(Image& canvas, FaceCache& faces, std::string_view text, const Box& box, int max_size,
                          bool centre = false, Rgba ink = CAPTION_INK);

// The dimensions image's layout, decided by the text and the canvas alone (the captions are
// checked against it before anything is paid for); the lines follow the product when drawn.
struct DimensionsPlan {
  DimensionFigures figures;
  Box product;            // where the product is placed
  Box height_label_room;  // wrap width and height the height figure is fitted to
  Box width_label_room;   // the same for the width figure, placed under the width line
  Box caption;            // what no side takes, centred under the product
  int max_size = 0;
};
DimensionsPlan plan_dimensions(std::string_view dimensions, int w, int h);

// Lays out every text of the plan (CaptionDoesNotFit when one cannot fit).
void check_dimensions(Image& scratch, FaceCache& faces, const DimensionsPlan& plan);

// The product's solid body in canvas pixels: its pixels of alpha above half, as placed.
struct SolidBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};


// Draws the height line right of `solid`, the width line under it (each with end ticks, in
// `accent`), their figures beside them and the rest centred under the product.
void draw_dimensions(Image& canvas, FaceCache& faces, const DimensionsPlan& plan, const SolidBox& solid, Rgba accent);

}  // namespace pictora
