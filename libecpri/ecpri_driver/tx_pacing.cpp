#include "tx_pacing.h"

#include <time.h>

#include "timespec.h"

namespace ecpri::iq {

namespace {

// Packets go out at up to this multiple of the sample rate: room for a writer to catch up.
constexpr double kRateHeadroom = 2.0;
// A schedule further behind than this is restarted: no catch-up burst without pauses.
constexpr long kMostBehindNs = 1000000;
// Waits shorter than this are not worth a sleep: the schedule absorbs them.
constexpr long kLeastWaitNs = 20000;

struct Schedule {
    const channel_st *ch = nullptr;
    int64_t due_ns = 0;  // CLOCK_MONOTONIC time the next packet is due
};

thread_local Schedule schedule;

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

void pace_sent_packet(const channel_st &ch, uint32_t frames) {
    const uint32_t rate = ch.tx_channel.tick_rate;
    if (rate == 0 || frames == 0) {
        return;
    }
    const int64_t now = monotonic_ns();
    if (schedule.ch != &ch || schedule.due_ns < now - kMostBehindNs) {
        schedule = {&ch, now};
    }
    schedule.due_ns += static_cast<int64_t>(frames * 1e9 / (kRateHeadroom * rate));
    if (schedule.due_ns - now < kLeastWaitNs) {
        return;
    }
    const timespec due{static_cast<time_t>(schedule.due_ns / 1000000000),
                       static_cast<long>(schedule.due_ns % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
}

}  // namespace ecpri::iq
