// What the soak's checkers saw go wrong, each with the time it was seen, and the windows of the
// faults the schedule injected; the report sets one against the other.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace soak {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

double seconds_between(TimePoint from, TimePoint to);

// Kinds of loss or damage a checker counts.
enum class Loss : uint8_t {
    RxSamplesLost,    // RX samples missing from the stream (time-stamp gaps)
    RxSamplesKernel,  // of those, samples of datagrams the kernel dropped (full socket buffer)
    RxSamplesWrong,   // RX samples that do not continue the board's ramp
    RxBurstsStale,    // RX bursts stamped for an earlier start
    RxBurstsFailed,   // msdr_read calls that returned no whole burst
    TxSamplesWrong,   // TX frames the board found different from what the host wrote
    TxPacketsLost,    // TX sequence gaps seen by the board
    TxBurstsFailed,   // msdr_write calls that did not take a whole burst
    TxBurstsSkipped,  // bursts not written: msdr_write kept the writer behind real time
    BoardTimeWrong,   // get_realtime values that do not advance
    GainWrong,        // gains that did not read back as set
    ReadingsWrong,    // backend readings that differ from the channel's value
    ReadingsLost,     // backend readings missing from a channel's period
    CommandsLost,     // backend commands without their effect
    StrangerObeyed,   // datagrams from a stranger's address the daemon carried out
};
inline constexpr int kLossKinds = 15;
const char *loss_name(Loss kind);

struct Incident {
    TimePoint at;     // when it was seen
    TimePoint since;  // start of the span it covers (== at for a single item)
    Loss kind;
    uint64_t count;
};

// Thread-safe log of incidents.
class IncidentLog {
  public:
    void add(Loss kind, uint64_t count, TimePoint since, TimePoint at = Clock::now());
    void add(Loss kind, uint64_t count) { add(kind, count, Clock::now()); }
    std::vector<Incident> all() const;

  private:
    mutable std::mutex mu_;
    std::vector<Incident> incidents_;
};

// A fault's window: from its injection until the system recovered (or gave up).
struct FaultWindow {
    std::string kind;
    TimePoint start;
    TimePoint end;
};

}  // namespace soak
