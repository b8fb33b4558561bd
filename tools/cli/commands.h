#pragma once

namespace pictora::cli {

// Each returns the process exit status: 0 done, 1 the input was refused or the work failed.
int render_command(int argc, char** argv);

}  // namespace pictora::cli
