// Clock readings of the driver: CLOCK_REALTIME, as the absolute
// deadlines of the condition waits and the slow-step reports use.
#pragma once

#include <time.h>

#include "timespec.h"

namespace ecpri {

inline timespec realtime_now() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

// The absolute CLOCK_REALTIME time `ns` nanoseconds from now.
inline timespec realtime_after_ns(long ns) {
    timespec delta{ns / 1000000000L, ns % 1000000000L};
    return timespec_normalise(timespec_add(realtime_now(), delta));
}

// Slow-step reports compare and print only the nanosecond field of the normalised elapsed
// time.
inline long elapsed_ns_field(const timespec &start, const timespec &end) {
    return timespec_normalise(timespec_sub(end, start)).tv_nsec;
}

}  // namespace ecpri
