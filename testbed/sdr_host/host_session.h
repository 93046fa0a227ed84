// A base-station host's session through the msdr_* calls: open, start parameters (full board
// bring-up), start at a board time, two channels of complex float samples written and read in
// bursts by a writer thread and a reader thread, gains set and read back, statistics and board
// time, stop, a second start with a short stream, stop, close.
#pragma once

#include <stdio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sdr_calls.h"

namespace sdrhost {

// The host's nominal start parameters: two channels each way at 30,720,000/1 samples a second,
// LO 2.4 GHz, 18 MHz bandwidth, TX gain 70 dB, RX gain 40 dB, one RF port.
SDRStartParams nominal_params();

struct SessionOptions {
    SDRStartParams params = nominal_params();
    const char *device_name = "";
    double stream_seconds = 1.0;        // after the first start
    double again_stream_seconds = 0.1;  // after the second start
    // Samples per burst and plane; 0: a millisecond at the sample rate of channel 0.
    uint32_t burst_samples = 0;
    // Writer pacing: each burst is written when its millisecond is due (a host in real
    // time); false writes as fast as the library takes the bursts.
    bool paced_writer = true;
    double write_ahead_ms = 2.0;  // how far ahead of the wall clock a paced writer runs
    uint64_t start_lead = 10000;  // board time between reading it and the start
    uint16_t timeout_ms = 100;
    // The streaming threads ask for SCHED_RR at this priority, as a real-time host's do (0:
    // they keep the caller's policy; a refusal leaves them as they are).
    int realtime_priority = 40;
    double tx_gain_db = 10.0;  // set and read back on both channels
    double rx_gain_db = 30.0;
    // Fill a TX burst (planes of burst_samples complex floats) and see an RX burst read after
    // the first (start 1) or the second start (start 2).
    std::function<void(float *ch0, float *ch1, uint32_t samples, uint64_t burst)> fill_tx;
    std::function<void(const float *ch0, const float *ch1, uint32_t samples, uint64_t ts,
                       int start)>
        on_rx;
    // Runs after the first stream has ended, before the first stop.
    std::function<void()> on_stop;
};

struct StreamFigures {
    uint64_t bursts = 0;
    uint64_t samples = 0;  // per plane
    uint64_t failed = 0;   // calls that returned less than a whole burst
    uint64_t late = 0;     // paced writes that began after their due time
    int64_t last_rc = 0;
    double seconds = 0;
    double cpu_seconds = 0;  // of the streaming thread
    double msps() const { return seconds > 0 ? samples / seconds / 1e6 : 0; }
};

struct SessionReport {
    bool ok = false;
    std::string failure;  // the first step that went wrong, with its result
    int32_t start_params_rc = 0;
    uint32_t burst_samples = 0;
    double sample_rate = 0;
    uint64_t board_time_first = 0;   // read before the first start
    uint64_t board_time_second = 0;  // read before the second start
    uint64_t start_time_first = 0;   // the time stamps the two starts were given
    uint64_t start_time_second = 0;
    double tx_gain[2] = {};
    double rx_gain[2] = {};
    SDRStats stats{};
    StreamFigures tx, rx;              // first start
    StreamFigures tx_again, rx_again;  // second start
};

// Runs the session. report.ok is false when a call failed (report.failure names the first);
// the session then still goes on to its close where it can.
SessionReport run_session(const SdrCalls &calls, const SessionOptions &options);
// What went wrong, or an empty text: a failed call, a stream call that came back short, or a
// stream of the first start that moved less than four fifths of the sample rate.
std::string session_problem(const SessionReport &report);
// The figures, headed "session complete", "session ran, but <problem>" or "session failed at
// <call>".
void print_report(const SessionReport &report, FILE *out);

}  // namespace sdrhost
