// The commands that touch pictures, as the module the command line opens for them: the image
// library and what it brings (about sixty shared libraries) are loaded only by those commands.
#include "commands.h"

extern "C" __attribute__((visibility("default"))) const pictora::cli::PictureCommands pictora_cli_picture_commands;

const pictora::cli::PictureCommands pictora_cli_picture_commands = {
    pictora::cli::render_command, pictora::cli::cutout_command, pictora::cli::validate_command};
