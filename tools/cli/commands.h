#pragma once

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
// Points the segmentation model folder (U2NET_HOME) at --model-dir when given.
void use_model_dir(const Args& args);

}  // namespace pictora::cli
