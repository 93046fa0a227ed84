#include "built_library.h"

namespace sdrhost {

std::string built_library_path() {
    return SDRTARVO_LIBRARY_PATH;
}

const SdrLibrary &built_library() {
    static const SdrLibrary *library = new SdrLibrary(built_library_path());
    return *library;
}

}  // namespace sdrhost
