// Radio channels against the simulated board on loopback (area 96):
//  - the bench test's long capture (7,665,000 words, 61,320,000 bytes, SC16X1) at the board's
//    default pace and at a faster one: time, MS/s and bytes captured, beside the time a raw
//    recvmmsg loop takes for the same 7,500 datagrams, measured in the same run;
//  - the stream-core set-up of one and of two channels: register accesses (real-time control
//    and Etherbone) and wall time, beside the same number of single register round trips.
//
//   radio_bench [--repeat N]   (default 3; the best run of each figure is reported)
//
// The driver's console lines go to a scratch file; the report goes to stdout.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board_sim.h"
#include "ecpri_driver.h"
#include "loopback_addresses.h"
#include "program_cli.h"
#include "radio_cores.h"
#include "raw_baseline.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kArea = 96;
constexpr uint64_t kLongWords = 7665000;
// 8 bytes a word, which makes 1,022 words or 8,176 bytes in each of the 7,500 datagrams.
constexpr uint32_t kLongBytes = 61320000;
constexpr uint64_t kLongDatagrams = 7500;
constexpr unsigned kRoundTrips = 200;

// main() points this at a duplicate of the real stdout before descriptor 1 is diverted to the
// scratch file.
FILE *report = stdout;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One simulated board and one driver, joined by a loopback pair of their own and alive for a
// single measurement. The board is built before the driver runs, and the destructor takes both
// down in a fixed order.
class Rig {
  public:
    Rig(uint8_t index, unsigned channels, boardsim::RadioCoresSettings settings = {})
        : pair_(ecpri_test::loopback_pair(kArea, index)) {
        boardsim::BoardConfig c;
        c.host_addr = pair_.host;
        c.board_addr = pair_.board;
        c.channels = channels;
        board_ = std::make_unique<boardsim::Board>(c);
        cores_ = std::make_unique<boardsim::RadioCores>(*board_, settings);
        drv_ = static_cast<ecpri_driver_st *>(calloc(1, sizeof(ecpri_driver_st)));
        ecpri_init_value(drv_);
        // The channels are aimed after ecpri_init_value() has filled in the structure and before
        // ecpri_run_proc() starts the driver on it.
        ecpri_test::aim_driver_channels_at(*drv_, pair_, channels);
        ecpri_run_proc(drv_, "");
        usleep(50000);  // the workers are up
    }
    ~Rig() {
        // The cores were built on the board, so they go while it still exists. The driver's
        // transports and memory are released after ecpri_stop_proc(), because its workers use
        // them.
        cores_.reset();
        ecpri_stop_proc(drv_);
        board_->stop();
        ecpri_test::release_driver_transports(*drv_);
        free(drv_);
    }
    // A copy would share drv_ and release it twice.
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    ecpri_driver_st &drv() { return *drv_; }
    // Points into the driver's own memory, so it is valid as long as the Rig is. The index is not
    // checked against the channel count.
    channel_st *ch(unsigned i = 0) { return &drv_->block_node.channel[i]; }
    boardsim::Board &board() { return *board_; }

  private:
    ecpri_test::LoopbackPair pair_;
    std::unique_ptr<boardsim::Board> board_;
    std::unique_ptr<boardsim::RadioCores> cores_;
    ecpri_driver_st *drv_;
};

struct Capture {
    double seconds = 0;
    int64_t bytes = 0;
};

Capture long_capture(uint8_t index, double frames_per_second) {
    boardsim::RadioCoresSettings s;
    s.rx_frames_per_second = frames_per_second;
    Rig rig(index, 1, s);
    // Filling the vector with zeros touches its pages before the clock starts, which keeps
    // first-touch page faults out of the capture time.
    std::vector<unsigned char> buf(kLongBytes);
    void *bufs[2] = {buf.data(), nullptr};
    pkt_info_st info{};
    // The timed span covers the start command and the whole receive call. Building the Rig comes
    // before it, and tearing it down comes after the result has been formed.
    const auto t0 = Clock::now();
    ecradio_start_radio_rx(rig.ch(), kLongWords);
    const int64_t got = rx_streamer(rig.ch(), bufs, kLongBytes, &info, 0, 5000, SC16X1);
    return {seconds_since(t0), got};
}

struct SetUp {
    double seconds = 0;
    size_t rtc_accesses = 0;
    size_t etherbone_accesses = 0;
    double round_trip_seconds = 0;
};

// Times ecpri_setting_init() on a fresh Rig and counts the register accesses it causes. The mean
// time of a single register read, taken first on the same Rig, is the yardstick for the report.
SetUp set_up(uint8_t index, unsigned channels) {
    Rig rig(index, channels);
    for (unsigned k = 0; k < kRoundTrips; ++k) {  // warm-up and the baseline's round trips
        uint32_t v = 0;
        ecradio_read_radio(rig.ch(), 0x28, &v, 0);
    }
    auto t0 = Clock::now();
    for (unsigned k = 0; k < kRoundTrips; ++k) {
        uint32_t v = 0;
        ecradio_read_radio(rig.ch(), 0x28, &v, 0);
    }
    SetUp r;
    r.round_trip_seconds = seconds_since(t0) / kRoundTrips;
    // The board has logged the round trips above, so the logs are emptied here to leave just the
    // accesses of the set-up.
    for (unsigned i = 0; i < channels; ++i) {
        rig.board().core(i).clear_log();
    }
    rig.board().bus().clear_log();
    t0 = Clock::now();
    ecpri_setting_init(&rig.drv());
    r.seconds = seconds_since(t0);
    // Real-time control accesses are logged per core and summed over the channels; Etherbone
    // accesses come from the board's one bus log.
    for (unsigned i = 0; i < channels; ++i) {
        r.rtc_accesses += rig.board().core(i).access_log().size();
    }
    r.etherbone_accesses = rig.board().bus().access_log().size();
    return r;
}

double raw_seconds_for_long_capture() {
    const auto a = ecpri_test::loopback_pair(kArea, 200);
    const iqbench::RawResult r = iqbench::raw_loopback(a.board, a.host, 8192, 1.0, 64);
    // Scales the measured rate to the capture's datagram count: 750,000 packets a second would
    // give 7,500 / 750,000 = 0.01 s.
    return r.packets_per_second() > 0 ? kLongDatagrams / r.packets_per_second() : 0;
}

}  // namespace

int main(int argc, char **argv) {
    program_cli::App app("radio_bench",
                         "The radio channels' long capture beside a raw recvmmsg baseline, and "
                         "the stream-core\nset-up of one and two channels beside single "
                         "register round trips.");
    int repeat = 3;
    program_cli::add_number(app, "--repeat", repeat, 1, 1000,
                            "runs of each figure; the best is reported (3)");
    if (const auto status = app.parse_command_line(argc, argv)) {
        return *status;
    }
    fflush(stdout);
    report = fdopen(dup(1), "w");
    char scratch[] = "/tmp/radio_bench_XXXXXX";
    const int fd = mkstemp(scratch);
    unlink(scratch);
    dup2(fd, 1);

    double raw = 1e9;
    Capture paced{1e9, 0};
    Capture fast{1e9, 0};
    SetUp one{1e9};
    SetUp two{1e9};
    for (int k = 0; k < repeat; ++k) {
        const uint8_t base = static_cast<uint8_t>(1 + 4 * k);
        raw = std::min(raw, raw_seconds_for_long_capture());
        const Capture p = long_capture(base, boardsim::RadioCoresSettings{}.rx_frames_per_second);
        paced = p.bytes >= paced.bytes && p.seconds < paced.seconds ? p : paced;
        const Capture f = long_capture(static_cast<uint8_t>(base + 1), 12e6);
        fast = f.bytes >= fast.bytes && f.seconds < fast.seconds ? f : fast;
        const SetUp s1 = set_up(static_cast<uint8_t>(base + 2), 1);
        one = s1.seconds < one.seconds ? s1 : one;
        const SetUp s2 = set_up(static_cast<uint8_t>(base + 3), 2);
        two = s2.seconds < two.seconds ? s2 : two;
    }
    fflush(stdout);

    fprintf(report, "long capture: %llu words, %u bytes in 7,500 datagrams (best of %d)\n",
            static_cast<unsigned long long>(kLongWords), kLongBytes, repeat);
    fprintf(report, "  raw recvmmsg loop, same datagrams: %.3f s (%.1f MS/s)\n", raw,
            kLongWords / raw / 1e6);
    const auto capture_line = [&](const char *name, const Capture &c) {
        fprintf(report, "  %-28s %.3f s, %.2f MS/s, %lld of %u bytes; %.2f x the raw loop's time\n",
                name, c.seconds, kLongWords / c.seconds / 1e6, static_cast<long long>(c.bytes),
                kLongBytes, c.seconds / raw);
    };
    capture_line("board paced at 3 MS/s:", paced);
    capture_line("board paced at 12 MS/s:", fast);
    const auto setup_line = [&](unsigned n, const SetUp &s) {
        fprintf(report,
                "set-up of %u channel(s): %zu RTC + %zu Etherbone accesses, %.2f ms; "
                "%.2f x %zu single round trips (%.1f us each)\n",
                n, s.rtc_accesses, s.etherbone_accesses, s.seconds * 1e3,
                s.seconds / (s.rtc_accesses * s.round_trip_seconds), s.rtc_accesses,
                s.round_trip_seconds * 1e6);
    };
    setup_line(1, one);
    setup_line(2, two);
    fclose(report);
    return 0;
}
