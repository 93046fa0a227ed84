// The libsdrtarvo.so of this build, for the programs that run only in the build tree (tests,
// benchmarks, the demo); installed programs find the library through the loader instead.
#pragma once

#include <string>

namespace sdrhost {

std::string built_library_path();

}  // namespace sdrhost
