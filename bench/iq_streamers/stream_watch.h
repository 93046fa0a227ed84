// What the benchmark watches while a stream runs: when each gap in the received stream
// happened, how long the longest stall between two deliveries lasted and whether the receiving
// thread was off its CPU just before; for the send side, the longest call and when calls ended
// with packets out beyond the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace iqbench {

using Clock = std::chrono::steady_clock;

struct GapEvent {
    double at_seconds;      // since the start of the run
    int64_t frames;         // frames missing (negative: the stream went back)
    double off_cpu_ms = 0;  // the receiving thread's longest time off its CPU just before
};

// Spans in which a thread was off its CPU: its wall clock went on while its CPU clock stood
// still (preempted, or the machine did not run that CPU). step() is called by the watched
// thread once per pass of its loop.
class OffCpuWatch {
  public:
    explicit OffCpuWatch(Clock::time_point start);
    void step();
    // The longest span that ended in the `window_s` seconds up to `at_seconds`.
    double longest_before(double at_seconds, double window_s) const;
    double longest_ms() const;
    size_t count_longer_than(double ms) const;

  private:
    struct Span {
        double end_seconds;
        double ms;
    };
    Clock::time_point start_;
    Clock::time_point last_wall_;
    double last_cpu_;
    std::vector<Span> spans_;
};

// Follows the time stamps of the received calls: each call's first time stamp must be the
// previous call's plus the frames it delivered.
class RxWatch {
  public:
    explicit RxWatch(Clock::time_point start) : start_(start), last_(start), off_cpu_(start) {}
    // Once per receive call, by the receiving thread.
    void pass() { off_cpu_.step(); }
    void delivered(Clock::time_point now, uint64_t time_stamp, uint64_t frames);
    const std::vector<GapEvent> &gaps() const { return gaps_; }
    double longest_stall_ms() const { return longest_ns_ / 1e6; }
    const OffCpuWatch &off_cpu() const { return off_cpu_; }

  private:
    Clock::time_point start_;
    Clock::time_point last_;
    OffCpuWatch off_cpu_;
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
