// A small HEIC photo, as phones save them, for tests of what the programs do with one.
#pragma once

#include <string>

namespace pictora::test {

// A flat grey HEIC of the given size; empty where the image library cannot write HEIF.
std::string heic_bytes(int width, int height);

}  // namespace pictora::test
