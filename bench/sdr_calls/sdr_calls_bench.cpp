// Sustained streaming through libsdrtarvo as a host loads it (dlopen): msdr_write from a
// writer that keeps real time and msdr_read from a reader, two channels of complex float, at
// 30.72 and 61.44 MS/s against the simulated board, beside a raw UDP baseline of the same
// 8,192-byte datagrams measured in the same run; and the write rate the library reaches when
// the writer does not wait for real time.
//
//   sdr_calls_bench [--seconds S]   (default 10 per rate)
//
// Runs in a network namespace of its own (root), since the SDR calls use the build's fixed
// addresses. The library's console lines go to a scratch file; the report goes to stdout.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "board_sim.h"
#include "built_library.h"
#include "host_session.h"
#include "network_namespace.h"
#include "program_cli.h"
#include "raw_baseline.h"
#include "udp_counters.h"

namespace {

constexpr double kFramesPerPacket = 1022;
FILE *report = stdout;

// The library's console output to a scratch file; the report keeps the real stdout.
void divert_library_output() {
    fflush(stdout);
    report = fdopen(dup(1), "w");
    setvbuf(report, nullptr, _IOLBF, 0);
    char path[] = "/tmp/sdr_calls_bench_XXXXXX";
    const int fd = mkstemp(path);
    unlink(path);
    dup2(fd, 1);
    close(fd);
}

// RX bursts whose time stamp does not follow the previous one: frames lost on the way.
struct RxContinuity {
    std::mutex mu;
    uint64_t next = 0;
    bool started = false;
    uint64_t lost_frames = 0;
    void see(uint64_t ts, uint32_t samples) {
        std::lock_guard lock(mu);
        if (started && ts != next) {
            lost_frames += ts > next ? ts - next : 0;
        }
        started = true;
        next = ts + samples;
    }
};

struct RateRun {
    sdrhost::SessionReport session;
    uint64_t rx_lost_frames = 0;
    boardsim::TxSinkStats sink;
    uint64_t rx_sent_packets = 0;
    uint64_t rx_send_refused = 0;  // datagrams the board's socket refused (host not draining)
    uint64_t socket_drops = 0;
};

// The library, loaded once for the whole run as a host keeps it: the Etherbone socket it keeps
// open for the process belongs to this one copy.
const sdrhost::SdrCalls &sdr() {
    const sdrhost::SdrLibrary &lib = sdrhost::built_library();
    if (!lib.ok()) {
        fprintf(report, "%s\n", lib.error().c_str());
        exit(1);
    }
    return lib.calls();
}

RateRun run_at(double rate, double seconds, bool paced) {
    boardsim::BoardConfig c;
    c.host_addr = ECPRI_HOST_ADDR;
    c.board_addr = ECPRI_BOARD_ADDR;
    boardsim::Board board(c);
    boardsim::RxSourceConfig rx;
    rx.frames_per_second = rate;
    board.rx_source(0).follow_radio_commands(true, rx);

    RxContinuity continuity;
    sdrhost::SessionOptions o;
    o.params.sample_rate_num[0] = o.params.sample_rate_num[1] = static_cast<int64_t>(rate);
    o.stream_seconds = seconds;
    o.paced_writer = paced;
    o.on_rx = [&](const float *, const float *, uint32_t n, uint64_t ts, int start) {
        if (start == 1) {
            continuity.see(ts, n);
        }
    };
    RateRun r;
    const uint64_t drops_before = ecpri_test::udp_receive_buffer_errors();
    o.on_stop = [&] { r.socket_drops = ecpri_test::udp_receive_buffer_errors() - drops_before; };
    r.session = sdrhost::run_session(sdr(), o);
    r.rx_lost_frames = continuity.lost_frames;
    r.sink = board.tx_sink(0).stats();
    r.rx_sent_packets = board.rx_source(0).stats().packets;
    r.rx_send_refused = board.rx_source(0).stats().send_errors;
    return r;
}

double cpu_us_per_packet(const sdrhost::StreamFigures &f) {
    const double packets = f.samples / kFramesPerPacket;
    return packets > 0 ? f.cpu_seconds / packets * 1e6 : 0;
}

void print_rate_run(const char *name, double rate, const RateRun &r, double base_msps) {
    const sdrhost::SessionReport &s = r.session;
    if (!s.ok) {
        fprintf(report, "%s: session failed at %s\n", name, s.failure.c_str());
        return;
    }
    fprintf(report, "%s at %.2f MS/s, %.1f s:\n", name, rate / 1e6, s.tx.seconds);
    fprintf(report,
            "  msdr_write %7.3f MS/s (%.4f of the raw baseline), %llu late bursts, %llu short, "
            "%.2f us CPU a packet; board: %llu packets, %llu sequence gaps, %llu underruns\n",
            s.tx.msps(), s.tx.msps() / base_msps, static_cast<unsigned long long>(s.tx.late),
            static_cast<unsigned long long>(s.tx.failed), cpu_us_per_packet(s.tx),
            static_cast<unsigned long long>(r.sink.iq_packets),
            static_cast<unsigned long long>(r.sink.seq_gaps),
            static_cast<unsigned long long>(r.sink.underruns));
    fprintf(
        report,
        "  msdr_read  %7.3f MS/s (%.4f of the raw baseline), %llu frames lost (%.1f packets), "
        "%llu short reads, %.2f us CPU a packet; %llu datagrams dropped by full socket buffers, "
        "%llu refused to the board's sender\n",
        s.rx.msps(), s.rx.msps() / base_msps, static_cast<unsigned long long>(r.rx_lost_frames),
        r.rx_lost_frames / kFramesPerPacket, static_cast<unsigned long long>(s.rx.failed),
        cpu_us_per_packet(s.rx), static_cast<unsigned long long>(r.socket_drops),
        static_cast<unsigned long long>(r.rx_send_refused));
}

}  // namespace

int main(int argc, char **argv) {
    program_cli::App app("sdr_calls_bench",
                         "Sustained msdr_write / msdr_read through the loaded libsdrtarvo.so at "
                         "30.72 and\n61.44 MS/s against the simulated board, beside a raw UDP "
                         "baseline. Needs root\n(a network namespace of its own).");
    double seconds = 10;
    program_cli::add_number(app, "--seconds", seconds, 0.1, 86400.0,
                            "streaming time per rate (10)");
    if (const auto status = app.parse_command_line(argc, argv)) {
        return *status;
    }
    const std::string netns = sdrhost::enter_own_network_namespace();
    if (!netns.empty()) {
        fprintf(stderr, "sdr_calls_bench needs a network namespace of its own: %s\n",
                netns.c_str());
        return 1;
    }
    divert_library_output();

    const iqbench::RawResult raw =
        iqbench::raw_loopback(ECPRI_HOST_ADDR, ECPRI_BOARD_ADDR, 8192, 2.0, 64);
    const double base_msps = raw.packets_per_second() * kFramesPerPacket / 1e6;
    fprintf(report, "raw UDP baseline: %.0f datagrams/s of 8,192 bytes = %.1f MS/s\n",
            raw.packets_per_second(), base_msps);

    const RateRun free_run = run_at(30.72e6, seconds / 5, false);
    fprintf(report,
            "writer not waiting for real time: msdr_write %.3f MS/s (%.4f of the raw "
            "baseline), %.2f us CPU a packet\n",
            free_run.session.tx.msps(), free_run.session.tx.msps() / base_msps,
            cpu_us_per_packet(free_run.session.tx));

    for (double rate : {30.72e6, 61.44e6}) {
        print_rate_run("two channels", rate, run_at(rate, seconds, true), base_msps);
    }
    return 0;
}
