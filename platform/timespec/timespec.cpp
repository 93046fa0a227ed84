/*
 * The functions that take struct timespec bring their operands into normalised form first, so
 * callers may pass a tv_nsec that is negative or beyond a second. Sums and differences are taken
 * field by field and can leave the range again, so each result is normalised once more.
 */
#include "timespec.h"

namespace {

constexpr long kNsecPerSec = 1000000000L;
constexpr long kNsecPerMsec = 1000000L;

}  // namespace

extern "C" {

// Carries whole seconds out of tv_nsec so that it ends in [0, 1e9), also for negative values.
struct timespec timespec_normalise(struct timespec ts) {
    ts.tv_sec += ts.tv_nsec / kNsecPerSec;
    ts.tv_nsec %= kNsecPerSec;
    // The remainder keeps the sign of the dividend, so -1 ns arrives here as 0 s and -1 ns;
    // borrowing a second makes it -1 s and 999999999 ns.
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += kNsecPerSec;
        ts.tv_sec -= 1;
    }
    return ts;
}

struct timespec timespec_add(struct timespec ts1, struct timespec ts2) {
    ts1 = timespec_normalise(ts1);
    ts2 = timespec_normalise(ts2);
    ts1.tv_sec += ts2.tv_sec;
    ts1.tv_nsec += ts2.tv_nsec;
    return timespec_normalise(ts1);
}

struct timespec timespec_sub(struct timespec ts1, struct timespec ts2) {
    ts1 = timespec_normalise(ts1);
    ts2 = timespec_normalise(ts2);
    ts1.tv_sec -= ts2.tv_sec;
    ts1.tv_nsec -= ts2.tv_nsec;
    return timespec_normalise(ts1);
}

bool timespec_gt(struct timespec ts1, struct timespec ts2) {
    ts1 = timespec_normalise(ts1);
    ts2 = timespec_normalise(ts2);
    return ts1.tv_sec > ts2.tv_sec || (ts1.tv_sec == ts2.tv_sec && ts1.tv_nsec > ts2.tv_nsec);
}

struct timespec timespec_from_ms(long milliseconds) {
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    // For -1500 ms this gives -1 s and -500000000 ns, normalised to -2 s and 500000000 ns.
    ts.tv_nsec = (milliseconds % 1000) * kNsecPerMsec;
    return timespec_normalise(ts);
}

// Rounds towards negative infinity, so that -1 ns is -1 ms.
long timespec_to_ms(struct timespec ts) {
    ts = timespec_normalise(ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / kNsecPerMsec;
}

}  // extern "C"
