#pragma once

#include <filesystem>
#include <string>

namespace pictora::cli {

// Each returns the process exit status: 0 done, 1 the input was refused or the work failed.
int render_command(int argc, char** argv);
int cutout_command(int argc, char** argv);
int screen_command(int argc, char** argv);
int validate_command(int argc, char** argv);

// The commands that touch pictures live in a module of their own (Linux): the program opens it
// at the first such command, so that the others start without the image library.
struct PictureCommands {
  int (*render)(int, char**);
  int (*cutout)(int, char**);
  int (*validate)(int, char**);
};
inline constexpr const char* PICTURE_MODULE = "pictora-cli-pictures.so";
// Opens the module once; throws std::runtime_error when it cannot.
const PictureCommands& picture_commands();

struct Args;

// The photo a picture command works on: with --reduce DIR, for a photo the window would offer
// to reduce (over 20 megapixels or 20 MB, or HEIC), the same reduced copy made in DIR (reused
// when made before; its path is reported on the error stream); otherwise the photo itself.
std::filesystem::path usable_photo(const std::filesystem::path& photo, const Args& args);

// The window's reason for refusing `photo` (photo_problem's text), with the --reduce hint where
// the window would offer a reduced copy.
std::string photo_refusal(const std::filesystem::path& photo, const std::string& problem);

// Points the segmentation model folder (U2NET_HOME) at --model-dir when given.
void use_model_dir(const Args& args);

}  // namespace pictora::cli
