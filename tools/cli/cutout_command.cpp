/*
 * Turns one photo into a cutout PNG, then prints a single JSON line with the output path and pixel
 * size.
 */
#include <cstdlib>
#include <iostream>

#include "args.h"
#include "commands.h"
#include "core/utils/files.h"
#include "core/utils/process.h"
#include "image/cutout.h"
#include "image/encode.h"
#include "image/load.h"

namespace pictora::cli {

void use_model_dir(const Args& args) {
  if (const auto dir = args.get("--model-dir")) set_env("U2NET_HOME", *dir);
}

int cutout_command(int argc, char** argv) {
  // Parsing starts at 2, past the program and command names.
  const Args args = Args::parse(argc, argv, 2, {"--out", "--model-dir"});
  if (args.positional.size() != 1) throw UsageError("cutout takes exactly one PHOTO");
  const std::filesystem::path out = args.require_path("--out");
  // Has to precede cutout(), since the model folder is taken from U2NET_HOME when the photo needs
  // the model.
  use_model_dir(args);
  const Image product = cutout(load_image(args.positional_path(0)));
  write_file(out, encode_png(product));
  std::cout << dump_json(Json{{"name", path_text(out)}, {"width", product.width}, {"height", product.height}},
                         JsonLayout::OneLine)
            << "\n";
  return 0;
}

}  // namespace pictora::cli
