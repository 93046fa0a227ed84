// The radio host of the soak: libsdrtarvo loaded with dlopen, two channels streamed both ways
// at 30.72 MS/s in bursts of a millisecond, every sample checked:
//   - TX: sample j of the burst at board time t is the board's RX ramp frame t + j, which the
//     simulated board's TX sink checks frame by frame;
//   - RX: every burst must continue the board's ramp from the frame its time stamp names for
//     the start in force, and follow the previous burst without a gap.
// A control thread reads the board time and sets and reads back the gains, runs the stop and
// start or close and open cycles the fault schedule asks for, with no read or write under way,
// and, as a host's watchdog does, starts the stream again when no correct RX burst has come
// for a while.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdr_calls.h"
#include "soak_events.h"

namespace soak {

struct IqHostFigures {
    uint64_t rx_bursts = 0;   // correct ones
    uint64_t rx_samples = 0;  // per plane, correct and checked
    uint64_t tx_bursts = 0;
    uint64_t tx_samples = 0;
    uint64_t tx_skipped = 0;       // bursts not written: the writer was behind real time
    double write_seconds = 0;      // spent in msdr_write
    double write_cpu_seconds = 0;  // of it, on the CPU
    uint64_t time_reads = 0;
    uint64_t gain_checks = 0;
    uint64_t starts = 0;  // msdr_start calls after the first
    uint64_t opens = 0;   // msdr_open calls after the first
    uint64_t watchdog_restarts = 0;
};

class IqHost {
  public:
    // `kernel_drops` counts the datagrams the kernel dropped for full receive buffers.
    IqHost(const sdrhost::SdrCalls &calls, IncidentLog &log,
           std::function<uint64_t()> kernel_drops);
    ~IqHost();  // finish()
    IqHost(const IqHost &) = delete;
    IqHost &operator=(const IqHost &) = delete;

    // Open, start parameters, gains and the first start, then the streaming and control
    // threads; the failure, or an empty text.
    std::string start();
    // Ends the threads, stops and closes the handle.
    void finish();

    // Cycles carried out by the control thread; they return once done.
    void stop_start();
    void close_open();

    // Times of the latest correct RX burst and the latest correct board-time-and-gain step.
    TimePoint last_good_rx() const { return TimePoint(Clock::duration(good_rx_.load())); }
    TimePoint last_good_control() const { return TimePoint(Clock::duration(good_control_.load())); }
    IqHostFigures figures() const;
    std::string first_failure() const;              // of a cycle's calls, or empty
    std::vector<std::string> wrong_bursts() const;  // the first few, described

  private:
    struct Epoch {
        uint64_t id = 0;
        uint64_t start_ts = 0;
        uint64_t previous_ts = 0;  // start time of the start before
    };
    enum class Action { None, StopStart, CloseOpen };

    bool open_handle();
    void start_stream();  // a new epoch at a board time ahead, then msdr_start
    // One streaming call on the open handle; false (after a short pause) while the handle is
    // being closed and opened again.
    bool stream_call(const std::function<void()> &call);
    void writer();
    void reader();
    void control();
    void control_step();
    void run_action(Action a);
    // Runs `step` with the streaming threads kept off the handle: msdr_stop and msdr_close
    // must not run while a read or write is under way, and a read that spanned a stop would
    // join the old run's last samples to the new start's first burst, which its
    // re-synchronisation then drops.
    void with_streams_held(const std::function<void()> &step);
    // Hands the control thread an action and waits (at most `limit`) until it is done.
    void request(Action a, std::chrono::seconds limit);
    void watchdog();
    void check_rx(const float *ch0, const float *ch1, uint64_t ts, Epoch &e, uint64_t &next,
                  uint64_t &kernel_seen);
    Epoch epoch() const;
    void note_wrong(uint64_t ts, const Epoch &e, uint16_t first, uint64_t wrong);

    const sdrhost::SdrCalls &c_;
    IncidentLog &log_;
    std::function<uint64_t()> kernel_drops_;
    const uint32_t burst_;
    RavarOVIState *s_ = nullptr;
    SDRStartParams params_{};
    mutable std::shared_mutex handle_mu_;  // exclusive while the handle is stopped and started
    std::atomic<bool> paused_{false};      // the streaming threads keep off handle_mu_

    mutable std::mutex mu_;
    std::condition_variable cv_;
    Epoch epoch_;
    Action action_ = Action::None;
    bool action_done_ = false;
    IqHostFigures fig_;
    std::string failure_;
    std::vector<std::string> wrong_bursts_;
    TimePoint last_start_;
    TimePoint last_watchdog_;

    std::atomic<bool> running_{false};
    std::atomic<Clock::rep> good_rx_{0};
    std::atomic<Clock::rep> good_control_{0};
    uint64_t last_time_ = 0;
    bool gain_high_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace soak
