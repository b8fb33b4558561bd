/*
 * Turns one photo and a brief into a pack of pictures and prints the resulting entries as JSON.
 * The arguments, the brief and the background are checked before the photo is used, so a mistake
 * there ends the command before render_pack starts. The background is handed over as a function
 * that returns either the decoded picture or a plain colour. An image refused during the render
 * comes back as an exception and is turned into a readable reason.
 */
#include <cstdio>
#include <iostream>

#include "args.h"
#include "commands.h"
#include "core/utils/files.h"
#include "engine/validation.h"
#include "image/cutout.h"
#include "image/load.h"
#include "image/render.h"

namespace pictora::cli {
namespace {

Rgba parse_colour(const std::string& text) {
  unsigned r = 0, g = 0, b = 0;
  char tail = 0;
  // "#ff8000" gives 255, 128, 0. The length test is needed because %2x also accepts one digit:
  // "#12345" would otherwise be read as 12, 34, 5.
  if (text.size() != 7 || std::sscanf(text.c_str(), "#%2x%2x%2x%c", &r, &g, &b, &tail) != 3)
    throw UsageError("--background-color must look like #RRGGBB");
  return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b), 255};
}

std::pair<int, int> parse_size(const std::string& text) {
  int w = 0, h = 0;
  char tail = 0;
  // A count of 2 means nothing followed the height: "800x600" passes, while "800x600px" also fills
  // tail, counts 3 and is refused.
  if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0 || w > 10000 || h > 10000)
    throw UsageError("--background-size must look like WIDTHxHEIGHT, each 1 to 10000");
  return {w, h};
}

}  // namespace

int render_command(int argc, char** argv) {
  const Args args = Args::parse(
      argc, argv, 2,
      {"--brief", "--out", "--background", "--background-color", "--background-size", "--model-name", "--model-dir",
       "--reduce"});
  if (args.positional.size() != 1) throw UsageError("render takes exactly one PHOTO");
  if (args.get("--background") && (args.get("--background-color") || args.get("--background-size")))
    throw UsageError("give either --background or --background-color/--background-size");
  const Json facts = read_json(args.require_path("--brief"));
  const Brief brief = brief_from_json(facts);
  // A character no face has would be left out of the pictures: refused before anything is drawn.
  validate_drawable(brief);
  use_model_dir(args);
  const std::string model = args.get("--model-name").value_or("offline-local");

  BackgroundFn background;
  if (const auto path = args.path("--background")) {
    // Decoded before the render starts, so a bad background file fails before anything is written.
    Image picture = load_image(*path);
    // The picture is moved into the function, which outlives this block; each call returns a copy.
    background = [picture = std::move(picture), model](const Brief&) { return std::pair{picture, model}; };
  } else {
    const Rgba colour = parse_colour(args.get("--background-color").value_or("#ffffff"));
    const auto [w, h] = parse_size(args.get("--background-size").value_or("1024x1024"));
    background = [=](const Brief&) { return std::pair{Image(w, h, colour), model}; };
  }
  const std::filesystem::path photo = usable_photo(args.positional_path(0), args);
  std::vector<OutputEntry> entries;
  try {
    entries = render_pack(photo, brief, args.require_path("--out"), background, cutout, &facts);
  } catch (const ImageRefused&) {
    // The photo is read only once, by the render: the reason is asked for only when refused.
    throw std::runtime_error(photo_refusal(photo, photo_problem(photo).value_or(IMAGE_REFUSED)));
  }
  Json list = Json::array();
  for (const OutputEntry& e : entries) list.push_back(e.to_json());
  std::cout << dump_json(list, JsonLayout::Pretty, "\n") << "\n";
  return 0;
}

}  // namespace pictora::cli
