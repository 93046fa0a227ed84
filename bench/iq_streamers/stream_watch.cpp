/*
 * Turns clock readings taken during a stream into a record of its disturbances. On the receive
 * side, a time stamp that differs from the expected one is filed as a gap, together with the
 * longest off-CPU span that ended shortly before it. Those spans come from OffCpuWatch, so pass()
 * has to run before delivered() in the same loop pass for a fresh stall to be found. The send side
 * tracks call length and packets beyond the window, and the list functions format the events for a
 * report.
 */
#include "stream_watch.h"

#include <algorithm>
#include <cstdio>

#include "raw_baseline.h"

namespace iqbench {

namespace {

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double ns_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::nano>(b - a).count();
}

// Shorter spans are the scheduler's ordinary noise.
constexpr double kLeastOffCpuMs = 0.2;
// A gap is reported at the first delivery after the stall that caused it.
constexpr double kGapCauseWindowS = 0.005;

}  // namespace

// The CPU reading belongs to the constructing thread, so the first step() compares like with like
// when it runs on that thread.
OffCpuWatch::OffCpuWatch(Clock::time_point start)
    : start_(start), last_wall_(Clock::now()), last_cpu_(this_thread_cpu_seconds()) {}

void OffCpuWatch::step() {
    const Clock::time_point wall = Clock::now();
    const double cpu = this_thread_cpu_seconds();
    // If 3.0 ms of wall time passed and the thread used 0.5 ms of CPU, it was off for 2.5 ms. Time
    // blocked in a call counts too.
    const double off_ms = ns_between(last_wall_, wall) / 1e6 - (cpu - last_cpu_) * 1e3;
    if (off_ms > kLeastOffCpuMs) {
        spans_.push_back({seconds_between(start_, wall), off_ms});
    }
    last_wall_ = wall;
    last_cpu_ = cpu;
}

double OffCpuWatch::longest_before(double at_seconds, double window_s) const {
    double longest = 0;
    for (const Span &s : spans_) {
        if (s.end_seconds <= at_seconds && s.end_seconds >= at_seconds - window_s) {
            longest = std::max(longest, s.ms);
        }
    }
    return longest;
}

double OffCpuWatch::longest_ms() const {
    double longest = 0;
    for (const Span &s : spans_) {
        longest = std::max(longest, s.ms);
    }
    return longest;
}

size_t OffCpuWatch::count_longer_than(double ms) const {
    return static_cast<size_t>(
        std::count_if(spans_.begin(), spans_.end(), [ms](const Span &s) { return s.ms > ms; }));
}

void RxWatch::delivered(Clock::time_point now, uint64_t time_stamp, uint64_t frames) {
    longest_ns_ = std::max(longest_ns_, ns_between(last_, now));
    last_ = now;
    if (!first_ && time_stamp != expected_) {
        const double at = seconds_between(start_, now);
        // Expected 10,220 and got 12,264: 2,044 frames are missing. The signed difference turns
        // negative when the stream steps back.
        gaps_.push_back({at, static_cast<int64_t>(time_stamp) - static_cast<int64_t>(expected_),
                         off_cpu_.longest_before(at, kGapCauseWindowS)});
    }
    first_ = false;
    // Expectation restarts from what arrived, so one loss is reported once.
    expected_ = time_stamp + frames;
}

void TxWatch::call(Clock::time_point begin, Clock::time_point end, uint64_t beyond_window) {
    longest_ns_ = std::max(longest_ns_, ns_between(begin, end));
    no_credit_ += beyond_window;
    // Records the start of a run of calls, not its members: counts of 0, 3, 5, 0, 2 give two times
    // and a total of 10.
    if (beyond_window > 0 && !in_event_) {
        no_credit_at_.push_back(seconds_between(start_, begin));
    }
    in_event_ = beyond_window > 0;
}

std::string gap_list(const std::vector<GapEvent> &gaps, size_t limit) {
    std::string out;
    char item[96];
    for (size_t k = 0; k < gaps.size() && k < limit; ++k) {
        snprintf(item, sizeof(item), "%s%.3f s (%+lld frames, receiver off CPU %.2f ms)",
                 k ? ", " : "", gaps[k].at_seconds, static_cast<long long>(gaps[k].frames),
                 gaps[k].off_cpu_ms);
        out += item;
    }
    if (gaps.size() > limit) {
        out += ", ...";
    }
    return out;
}

// Three times with a limit of 2 give "1.000 s, 2.000 s, ...".
std::string time_list(const std::vector<double> &times, size_t limit) {
    std::string out;
    char item[32];
    for (size_t k = 0; k < times.size() && k < limit; ++k) {
        snprintf(item, sizeof(item), "%s%.3f s", k ? ", " : "", times[k]);
        out += item;
    }
    if (times.size() > limit) {
        out += ", ...";
    }
    return out;
}

}  // namespace iqbench
