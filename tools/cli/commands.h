#pragma once

namespace pictora::cli {

// Each returns the process exit status: 0 done, 1 the input was refused or the work failed.
int render_command(int argc, char** argv);
int cutout_command(int argc, char** argv);
int screen_command(int argc, char** argv);
int validate_command(int argc, char** argv);

struct Args;
// Points the segmentation model folder (U2NET_HOME) at --model-dir when given.
void use_model_dir(const Args& args);

}  // namespace pictora::cli
