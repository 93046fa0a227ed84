#include "host_session.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace sdrhost {

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFramesPerPacket = 1022;
// A stream that moved less than this share of the sample rate did not keep up.
constexpr double kKeptShare = 0.8;

// Counts the calling thread alone, so both readings of a difference must be taken in the thread
// being measured.
double thread_cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

void ask_for_realtime(int priority) {
    if (priority > 0) {
        sched_param sp{};
        sp.sched_priority = priority;
        pthread_setschedparam(pthread_self(), SCHED_RR, &sp);
    }
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Two planes of complex float samples and the pointer pair the calls take.
struct Planes {
    // A complex sample is two floats, so 30,720 samples need 61,440 floats a plane. ptrs points
    // into this object's own vectors; a copy would still point at the original's storage.
    explicit Planes(uint32_t samples) : ch0(2 * size_t{samples}), ch1(2 * size_t{samples}) {
        ptrs[0] = ch0.data();
        ptrs[1] = ch1.data();
    }
    std::vector<float> ch0, ch1;
    void *ptrs[2];
};

// Holds references to the calls and options, which must outlive both threads; stream() joins them
// before it returns, so a temporary Phase is enough.
struct Phase {
    const SdrCalls &calls;
    RavarOVIState *s;
    const SessionOptions &o;
    uint32_t burst;     // samples per burst and plane
    double rate;        // samples a second
    uint64_t start_ts;  // board time of the first TX burst
    double seconds;
    int start;  // 1 or 2
};

StreamFigures write_bursts(const Phase &ph) {
    ask_for_realtime(ph.o.realtime_priority);
    StreamFigures f;
    Planes p(ph.burst);
    // Eight bytes a complex float sample, for one plane and not both: 30,720 samples make 245,760
    // bytes, the return value that counts as a whole burst.
    const uint32_t bytes = ph.burst * 8;
    const double burst_s = ph.burst / ph.rate;
    const double cpu0 = thread_cpu_seconds();
    const auto t0 = Clock::now();
    // k advances after a failed write too, so a lost burst leaves a gap in board time and later
    // bursts keep their time stamps. The time limit is checked between bursts, so the last one may
    // overrun it.
    for (uint64_t k = 0; seconds_since(t0) < ph.seconds; ++k) {
        // With 1 ms bursts and 2 ms write-ahead, burst 5 has its air time at 5 ms and is due at 3
        // ms. It counts as late if the thread gets going after 5 ms, not after 3 ms.
        if (ph.o.paced_writer) {
            const double air = k * burst_s;
            const auto due =
                t0 + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(air - ph.o.write_ahead_ms / 1e3));
            std::this_thread::sleep_until(due);
            if (seconds_since(t0) > air) {
                ++f.late;
            }
        }
        // Without a filler the planes keep their initial zeros, so silence is written.
        if (ph.o.fill_tx) {
            ph.o.fill_tx(p.ch0.data(), p.ch1.data(), ph.burst, k);
        }
        // From a start time of 1,010,000 with 30,720-sample bursts, burst 2 is stamped 1,071,440.
        const int64_t rc = ph.calls.write(ph.s, ph.start_ts + k * ph.burst, p.ptrs, bytes, 0,
                                          nullptr, ph.o.timeout_ms);
        f.last_rc = rc;
        if (rc == bytes) {
            ++f.bursts;
            f.samples += ph.burst;
        } else {
            ++f.failed;
        }
    }
    f.seconds = seconds_since(t0);
    f.cpu_seconds = thread_cpu_seconds() - cpu0;
    return f;
}

// Has no pacing of its own: each pass lasts as long as the read and the callback take. A short or
// negative result counts as failed, and its samples don't reach the callback.
StreamFigures read_bursts(const Phase &ph) {
    StreamFigures f;
    Planes p(ph.burst);
    const uint32_t bytes = ph.burst * 8;
    const double cpu0 = thread_cpu_seconds();
    const auto t0 = Clock::now();
    while (seconds_since(t0) < ph.seconds) {
        uint64_t ts = 0;
        const int64_t rc = ph.calls.read(ph.s, &ts, p.ptrs, bytes, 0, ph.o.timeout_ms);
        f.last_rc = rc;
        if (rc == bytes) {
            ++f.bursts;
            f.samples += ph.burst;
            // Runs on the reader thread, so its CPU time is part of the figures. The planes are
            // reused by the next read, so the callback must copy what it wants to keep.
            if (ph.o.on_rx) {
                ph.o.on_rx(p.ch0.data(), p.ch1.data(), ph.burst, ts, ph.start);
            }
        } else {
            ++f.failed;
        }
    }
    f.seconds = seconds_since(t0);
    f.cpu_seconds = thread_cpu_seconds() - cpu0;
    return f;
}

// The writer and the reader in threads of their own.
void stream(const Phase &ph, StreamFigures &tx, StreamFigures &rx) {
    // Each thread assigns its own result object, so no lock is needed; the caller may look at them
    // after the joins.
    std::thread writer([&] { tx = write_bursts(ph); });
    std::thread reader([&] {
        ask_for_realtime(ph.o.realtime_priority);
        rx = read_bursts(ph);
    });
    writer.join();
    reader.join();
}

// A call that reports a failure fails the session (the first one is kept); the session still
// runs on to its close, so that the handle is given back.
void check_call(SessionReport &r, const char *call, int rc) {
    if (rc != 0 && r.failure.empty()) {
        r.failure = std::string(call) + " returned " + std::to_string(rc);
    }
}

void set_and_read_gains(const SdrCalls &c, RavarOVIState *s, const SessionOptions &o,
                        SessionReport &r) {
    for (int ch = 0; ch < 2; ++ch) {
        check_call(r, "msdr_set_tx_gain", c.set_tx_gain(s, ch, o.tx_gain_db));
        check_call(r, "msdr_set_rx_gain", c.set_rx_gain(s, ch, o.rx_gain_db));
        r.tx_gain[ch] = c.get_tx_gain(s, ch);
        r.rx_gain[ch] = c.get_rx_gain(s, ch);
    }
}

// A zero denominator is taken as 1, so 30,720,000/0 gives 30,720,000 samples a second.
double channel0_rate(const SDRStartParams &p) {
    const int64_t den = p.sample_rate_den[0] == 0 ? 1 : p.sample_rate_den[0];
    return static_cast<double>(p.sample_rate_num[0]) / static_cast<double>(den);
}

}  // namespace

SDRStartParams nominal_params() {
    SDRStartParams p{};
    p.interface_type = SDR_INTERFACE_RF;
    p.sync_source = SDR_SYNC_INTERNAL;
    p.clock_source = SDR_CLOCK_INTERNAL;
    p.rx_sample_fmt = p.tx_sample_fmt = SDR_SAMPLE_FMT_CF32;
    p.rx_sample_hw_fmt = p.tx_sample_hw_fmt = SDR_SAMPLE_HW_FMT_AUTO;
    p.rx_channel_count = 2;
    p.tx_channel_count = 2;
    for (int i = 0; i < 2; ++i) {
        p.sample_rate_num[i] = 30720000;
        p.sample_rate_den[i] = 1;
        p.rx_freq[i] = p.tx_freq[i] = 2400000000LL;
        p.rx_bandwidth[i] = p.tx_bandwidth[i] = 18000000;
        p.tx_gain[i] = 70.0;
        p.rx_gain[i] = 40.0;
        p.rx_antenna[i] = SDR_RX_ANTENNA_RX;
    }
    p.rf_port_count = 1;
    return p;
}

SessionReport run_session(const SdrCalls &c, const SessionOptions &o) {
    SessionReport r;
    RavarOVIState *s = c.open("");
    if (s == nullptr) {
        r.failure = "msdr_open (no handle)";
        return r;
    }
    SDRStartParams p = o.params;
    r.sample_rate = channel0_rate(p) > 61.44e6 ? 61.44e6 : channel0_rate(p);
    r.burst_samples =
        o.burst_samples ? o.burst_samples : static_cast<uint32_t>(r.sample_rate / 1000);
    r.start_params_rc = c.set_default_start_params(s, &p, o.device_name);
    if (r.start_params_rc != 0) {
        r.failure = "msdr_set_default_start_params returned " + std::to_string(r.start_params_rc);
        c.close(s);
        return r;
    }
    set_and_read_gains(c, s, o, r);

    r.board_time_first = c.board_time(s);
    r.start_time_first = r.board_time_first + o.start_lead;
    check_call(r, "msdr_start", c.start(s, &p, r.start_time_first));
    stream({c, s, o, r.burst_samples, r.sample_rate, r.start_time_first, o.stream_seconds, 1}, r.tx,
           r.rx);
    check_call(r, "msdr_get_stats", c.get_stats(s, &r.stats, 0));
    if (o.on_stop) {
        o.on_stop();
    }
    check_call(r, "msdr_stop", c.stop(s));

    r.board_time_second = c.board_time(s);
    r.start_time_second = r.board_time_second + o.start_lead;
    check_call(r, "msdr_start", c.start(s, &p, r.start_time_second));
    stream(
        {c, s, o, r.burst_samples, r.sample_rate, r.start_time_second, o.again_stream_seconds, 2},
        r.tx_again, r.rx_again);
    check_call(r, "msdr_stop", c.stop(s));
    c.close(s);
    r.ok = r.failure.empty();
    return r;
}

namespace {

// A stream whose calls came back short, or (when its rate is judged) that fell behind the
// sample rate.
std::string stream_problem(const char *name, const StreamFigures &f, double rate, bool judge_rate) {
    if (f.failed > 0) {
        return std::string(name) + ": " + std::to_string(f.failed) + " short calls (last " +
               std::to_string(f.last_rc) + ")";
    }
    if (judge_rate && f.msps() * 1e6 < kKeptShare * rate) {
        char text[160];
        snprintf(text, sizeof(text), "%s: %.3f MS/s, short of the %.3f MS/s asked for", name,
                 f.msps(), rate / 1e6);
        return text;
    }
    return {};
}

}  // namespace

std::string session_problem(const SessionReport &r) {
    if (!r.ok) {
        return "failed at " + r.failure;
    }
    // The rate is judged over the first start's streams; the second start's are too short for
    // a rate to mean much.
    const struct {
        const char *name;
        const StreamFigures &figures;
        bool judge_rate;
    } streams[] = {{"write", r.tx, true},
                   {"read", r.rx, true},
                   {"write 2nd", r.tx_again, false},
                   {"read 2nd", r.rx_again, false}};
    for (const auto &s : streams) {
        std::string problem = stream_problem(s.name, s.figures, r.sample_rate, s.judge_rate);
        if (!problem.empty()) {
            return problem;
        }
    }
    return {};
}

namespace {

// CPU time is spread over units of 1,022 samples: 0.01 s for 30,720,000 samples is about 0.33 us
// each. Without samples it prints 0 instead of dividing by zero.
void print_stream(FILE *out, const char *name, const StreamFigures &f) {
    const double packets = f.samples / kFramesPerPacket;
    fprintf(out,
            "  %-9s %8.3f MS/s  %6llu bursts  %llu short  %llu late  last %lld  "
            "%.2f us CPU a packet\n",
            name, f.msps(), static_cast<unsigned long long>(f.bursts),
            static_cast<unsigned long long>(f.failed), static_cast<unsigned long long>(f.late),
            static_cast<long long>(f.last_rc), packets > 0 ? f.cpu_seconds / packets * 1e6 : 0.0);
}

}  // namespace

void print_report(const SessionReport &r, FILE *out) {
    const std::string problem = session_problem(r);
    if (!r.ok) {
        fprintf(out, "session failed at %s\n", r.failure.c_str());
    } else if (!problem.empty()) {
        fprintf(out, "session ran, but %s\n", problem.c_str());
    } else {
        fprintf(out, "session complete\n");
    }
    fprintf(out, "  start parameters: %d, %.0f samples/s, bursts of %u samples\n",
            r.start_params_rc, r.sample_rate, r.burst_samples);
    fprintf(out, "  gains: TX %.1f / %.1f dB, RX %.1f / %.1f dB\n", r.tx_gain[0], r.tx_gain[1],
            r.rx_gain[0], r.rx_gain[1]);
    fprintf(out, "  board time %llu, then %llu\n",
            static_cast<unsigned long long>(r.board_time_first),
            static_cast<unsigned long long>(r.board_time_second));
    print_stream(out, "write", r.tx);
    print_stream(out, "read", r.rx);
    print_stream(out, "write 2nd", r.tx_again);
    print_stream(out, "read 2nd", r.rx_again);
    fprintf(out, "  statistics: %lld TX underflows, %lld RX overflows\n",
            static_cast<long long>(r.stats.tx_underflow_count),
            static_cast<long long>(r.stats.rx_overflow_count));
}

}  // namespace sdrhost
