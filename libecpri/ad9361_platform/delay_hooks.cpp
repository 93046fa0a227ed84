// Delays of the transceiver driver: relative sleeps that resume after a signal for the time
// left, so that reset and calibration waits are never cut short.
#include <cerrno>
#include <ctime>

#include "ad9361_hooks.h"

namespace {

void sleep_for(unsigned long seconds, unsigned long nanoseconds) {
    timespec left{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

constexpr unsigned long kUsPerS = 1000000;
constexpr unsigned long kMsPerS = 1000;

}  // namespace

extern "C" {

void udelay(unsigned long usecs) {
    sleep_for(usecs / kUsPerS, (usecs % kUsPerS) * 1000);
}

void mdelay(unsigned long msecs) {
    sleep_for(msecs / kMsPerS, (msecs % kMsPerS) * 1000000);
}

unsigned long msleep_interruptible(unsigned int msecs) {
    mdelay(msecs);
    return 0;
}

}  // extern "C"
