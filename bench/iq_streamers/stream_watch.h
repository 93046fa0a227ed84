// What the benchmark watches while a stream runs: when each gap in the received stream
// happened and how long the longest stall between two deliveries lasted; for the send side, the
// longest call and when calls ended with packets out beyond the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace iqbench {

using Clock = std::chrono::steady_clock;

struct GapEvent {
    double at_seconds;  // since the start of the run
    int64_t frames;     // frames missing (negative: the stream went back)
};

// Follows the time stamps of the received calls: each call's first time stamp must be the
// previous call's plus the frames it delivered.
class RxWatch {
  public:
    explicit RxWatch(Clock::time_point start) : start_(start), last_(start) {}
    void delivered(Clock::time_point now, uint64_t time_stamp, uint64_t frames);
    const std::vector<GapEvent> &gaps() const { return gaps_; }
    double longest_stall_ms() const { return longest_ns_ / 1e6; }

  private:
    Clock::time_point start_;
    Clock::time_point last_;
    bool first_ = true;
    uint64_t expected_ = 0;
    double longest_ns_ = 0;
    std::vector<GapEvent> gaps_;
};

class TxWatch {
  public:
    explicit TxWatch(Clock::time_point start) : start_(start) {}
    // One call, from its start to its end; `beyond_window` packets were out without credit.
    void call(Clock::time_point begin, Clock::time_point end, uint64_t beyond_window);
    const std::vector<double> &no_credit_at() const { return no_credit_at_; }
    uint64_t no_credit_packets() const { return no_credit_; }
    double longest_call_ms() const { return longest_ns_ / 1e6; }

  private:
    Clock::time_point start_;
    double longest_ns_ = 0;
    uint64_t no_credit_ = 0;
    bool in_event_ = false;
    std::vector<double> no_credit_at_;  // start of each run of calls beyond the window
};

// "3.412 s (-12 frames), ..." with at most `limit` events listed.
std::string gap_list(const std::vector<GapEvent> &gaps, size_t limit);
std::string time_list(const std::vector<double> &times, size_t limit);

}  // namespace iqbench
