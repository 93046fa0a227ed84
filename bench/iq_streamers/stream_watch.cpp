#include "stream_watch.h"

#include <algorithm>
#include <cstdio>

namespace iqbench {

namespace {

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double ns_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::nano>(b - a).count();
}

}  // namespace

void RxWatch::delivered(Clock::time_point now, uint64_t time_stamp, uint64_t frames) {
    longest_ns_ = std::max(longest_ns_, ns_between(last_, now));
    last_ = now;
    if (!first_ && time_stamp != expected_) {
        gaps_.push_back({seconds_between(start_, now),
                         static_cast<int64_t>(time_stamp) - static_cast<int64_t>(expected_)});
    }
    first_ = false;
    expected_ = time_stamp + frames;
}

void TxWatch::call(Clock::time_point begin, Clock::time_point end, uint64_t beyond_window) {
    longest_ns_ = std::max(longest_ns_, ns_between(begin, end));
    no_credit_ += beyond_window;
    if (beyond_window > 0 && !in_event_) {
        no_credit_at_.push_back(seconds_between(start_, begin));
    }
    in_event_ = beyond_window > 0;
}

std::string gap_list(const std::vector<GapEvent> &gaps, size_t limit) {
    std::string out;
    char item[64];
    for (size_t k = 0; k < gaps.size() && k < limit; ++k) {
        snprintf(item, sizeof(item), "%s%.3f s (%+lld frames)", k ? ", " : "", gaps[k].at_seconds,
                 static_cast<long long>(gaps[k].frames));
        out += item;
    }
    if (gaps.size() > limit) {
        out += ", ...";
    }
    return out;
}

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
