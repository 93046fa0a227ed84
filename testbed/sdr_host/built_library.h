// The libsdrtarvo.so of this build, for the programs that run only in the build tree (tests,
// benchmarks, the demo); installed programs find the library through the loader instead.
#pragma once

#include <string>

#include "sdr_calls.h"

namespace sdrhost {

std::string built_library_path();

// That library, loaded once for the life of the process, as a host keeps its plug-in's
// library: never closed, so that what the library's runtime keeps for itself stays reachable
// to the leak check. ok() says whether it loaded.
const SdrLibrary &built_library();

}  // namespace sdrhost
