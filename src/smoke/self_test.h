// The offline self-test behind "pictora --self-test": the window with its three tabs, the
// protection of saved keys, a whole pack from a local photo and the inference runtime, all in a
// temporary folder of its own and without a single network request.
#pragma once

#include "image/model.h"

namespace pictora::smoke {

// Runs the checks; throws the first failure. Needs a QApplication. `model` says which model
// file the opaque check accepts: the build's, except in a test build of the self-test.
void run(const ModelSource& model = {});

// The program entry's part: runs the self-test, delivers the report, returns the exit status.
int main_entry(int argc, char** argv, const ModelSource& model = {});

}  // namespace pictora::smoke
