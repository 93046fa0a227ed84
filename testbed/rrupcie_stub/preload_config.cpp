// Settings of the preloaded stand-in, taken from the environment when it is loaded:
//   RRUPCIE_STUB_DEVICE       device path (default /dev/rrupcie0)
//   RRUPCIE_STUB_CHIP_SELECT  "software" (default) or "per-shift"
#include <cstdlib>
#include <cstring>

#include "rrupcie_stub.h"

namespace {

__attribute__((constructor)) void configure_from_environment() {
    if (const char *path = std::getenv("RRUPCIE_STUB_DEVICE"); path != nullptr && *path != '\0') {
        rrupcie_stub::set_device_path(path);
    }
    if (const char *cs = std::getenv("RRUPCIE_STUB_CHIP_SELECT");
        cs != nullptr && std::strcmp(cs, "per-shift") == 0) {
        rrupcie_stub::set_chip_select(rrupcie_stub::ChipSelect::kPerShift);
    }
}

}  // namespace
