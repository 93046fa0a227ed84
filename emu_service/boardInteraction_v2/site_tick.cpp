// The tick thread.
#include "site_tick.h"

#include <unistd.h>

#include "site_channels.h"
#include "site_state.h"

namespace emu {

namespace {

// Counts seconds and marks the work due in each, leaving the work to other threads. A period of 5
// is due at 5, 10 and 15; testing the period first keeps zero out of the modulo.
bool due(uint64_t sec, int32_t period) {
    return period >= 1 && sec % static_cast<uint64_t>(period) == 0;
}

}  // namespace

void tick_marks(uint64_t sec) {
    const auto specs = channel_specs();
    for (size_t i = 0; i < specs.size(); ++i) {
        if (due(sec, channel_fields(*conf, specs[i]).Time)) {
            flag[i] = 1;
        }
    }
    if (due(sec, TALarm)) {
        Alarmflag = 1;
    }
    flagsecond = 1;
}

void *threadFunction(void *) {
    second = 1;
    for (;;) {
        sleep(1);
        tick_marks(second);
        ++second;
    }
    return nullptr;
}

}  // namespace emu
