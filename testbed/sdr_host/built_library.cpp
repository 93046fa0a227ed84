#include "built_library.h"

namespace sdrhost {

std::string built_library_path() {
    return SDRTARVO_LIBRARY_PATH;
}

}  // namespace sdrhost
