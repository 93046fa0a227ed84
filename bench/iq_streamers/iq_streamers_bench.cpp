// Throughput of rx_streamer and tx_streamer against the simulated board on loopback (MTU
// 8,192), beside a raw recvmmsg/sendmmsg baseline of the same datagrams measured in the same
// run, and sustained runs at 61.44 MS/s (the AD9361's top rate, 60,117 packets/s) in both
// directions at once.
//
//   iq_streamers_bench [--seconds S]         full-speed run length (2)
//                      [--pairs N]           raw/driver pairs per full-speed figure (5)
//                      [--target-seconds S]  sustained run length (10)
//                      [--target-runs N]     sustained runs (1)
//                      [--cpus LIST]         pin every run, raw pair and driver alike (e.g. 0-3)
//                      [--caller-cpus LIST]  sustained runs: the streaming callers' threads on
//                                            these CPUs, the driver's workers and the simulated
//                                            board on the others
//                      [--load N]            N busy threads on the other cores during the
//                                            sustained runs, each ending with its run
//                      [--skip-full] [--skip-sustained]
//
// CPU figures are process-wide for the driver: the callers' threads and every driver worker
// (the simulated board's threads are not counted). The driver's console lines go to a scratch
// file (its sequence-gap and slow-step lines are counted there); the report goes to stdout.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_env.h"
#include "bench_rig.h"
#include "credit_overrun.h"
#include "program_cli.h"
#include "raised_sysctl.h"
#include "raw_baseline.h"
#include "stream_watch.h"

namespace {

using iqbench::Clock;
using namespace std::chrono_literals;

constexpr uint32_t kPacketBytes = 8176;  // samples of a full packet at MTU 8,192
constexpr uint32_t kFramesPerPacket = 1022;
constexpr double kTargetFrames = 61.44e6;  // frames (two-channel samples) per second
constexpr uint32_t kDatagram = 8192;
constexpr long kWantedBuffer = 8 << 20;
constexpr uint32_t kRxPacketsPerCall = 60;  // one call per millisecond at the top rate
constexpr uint32_t kTxPacketsPerCall = 4;
constexpr size_t kListedEvents = 8;
constexpr double kTargetPacketsPerMs = kTargetFrames / kFramesPerPacket / 1e3;
constexpr double kMachineProbeSeconds = 5;
constexpr long kProbeSleepUs = 200;
constexpr double kCreditWaitMs = 0.4;  // a send waits at most this long for credit

constexpr const char *kDescription =
    "Throughput of rx_streamer and tx_streamer against the simulated board on loopback, beside\n"
    "a raw recvmmsg/sendmmsg baseline, and sustained runs at 61.44 MS/s both ways at once.\n"
    "As root it raises net.core.rmem_max and wmem_max for the run and puts them back at the\n"
    "end, also on SIGINT and SIGTERM.";

FILE *report = stdout;
// How long the driver's IQ socket buffer covers the top rate, measured at the start: a receiving
// thread kept off its CPU for longer loses packets.
double receive_cover_ms = 0;

struct Options {
    double seconds = 2;
    int pairs = 5;
    double target_seconds = 10;
    int target_runs = 1;
    std::optional<cpu_set_t> cpus;
    std::optional<cpu_set_t> caller_cpus;
    unsigned load = 0;
    bool full = true;
    bool sustained = true;
};

// The command line; nothing when the program goes on, else the status it ends with.
std::optional<int> parse(int argc, char **argv, Options &o) {
    program_cli::App app("iq_streamers_bench", kDescription);
    program_cli::add_number(app, "--seconds", o.seconds, 0.01, 3600.0, "full-speed run length (2)");
    program_cli::add_number(app, "--pairs", o.pairs, 1, 1000,
                            "raw/driver pairs per full-speed figure (5)");
    program_cli::add_number(app, "--target-seconds", o.target_seconds, 0.01, 86400.0,
                            "sustained run length (10)");
    program_cli::add_number(app, "--target-runs", o.target_runs, 1, 1000, "sustained runs (1)");
    program_cli::add_parsed_option(
        app, "--cpus", [&o](const std::string &v) { o.cpus = iqbench::parse_cpu_list(v); },
        "pin every run, raw pair and driver alike (e.g. 0-3)")
        ->type_name("LIST");
    program_cli::add_parsed_option(
        app, "--caller-cpus",
        [&o](const std::string &v) { o.caller_cpus = iqbench::parse_cpu_list(v); },
        "sustained runs: the streaming callers' threads on these CPUs, the driver's workers and "
        "the simulated board on the others")
        ->type_name("LIST");
    program_cli::add_number(
        app, "--load", o.load, 0u, 1024u,
        "N busy threads on the other cores during the sustained runs, each ending "
        "with its run (0)");
    app.add_flag_callback(
        "--skip-full", [&o] { o.full = false; }, "no full-speed runs");
    app.add_flag_callback(
        "--skip-sustained", [&o] { o.sustained = false; }, "no sustained runs");
    return app.parse_command_line(argc, argv);
}

// ---- environment ----

// Raises a host-wide socket buffer limit for the run (put back at the end, see RaisedSysctl).
std::unique_ptr<iqbench::RaisedSysctl> raise_limit(const char *path, long wanted) {
    auto limit = std::make_unique<iqbench::RaisedSysctl>(path, wanted);
    if (limit->raised()) {
        fprintf(report, "  %s = %ld (raised from %ld for the run)\n", path,
                iqbench::read_sysctl(path), limit->before());
    } else {
        fprintf(report, "  %s = %ld\n", path, limit->before());
    }
    return limit;
}

int sock_opt(int fd, int opt) {
    int v = 0;
    socklen_t len = sizeof(v);
    getsockopt(fd, SOL_SOCKET, opt, &v, &len);
    return v;
}

// ---- driver output ----

// Sends the driver's console lines (fd 1) to a scratch file; the report keeps the real stdout.
class DriverOutput {
  public:
    DriverOutput() {
        fflush(stdout);
        const int saved = dup(1);
        report = fdopen(saved, "w");
        setvbuf(report, nullptr, _IOLBF, 0);
        char path[] = "/tmp/iq_bench_driver_XXXXXX";
        fd_ = mkstemp(path);
        unlink(path);
        dup2(fd_, 1);
    }
    // The text printed since the last call.
    std::string take() {
        fflush(stdout);
        std::string text;
        char buf[65536];
        ssize_t n;
        lseek(fd_, 0, SEEK_SET);
        while ((n = read(fd_, buf, sizeof(buf))) > 0) {
            text.append(buf, static_cast<size_t>(n));
        }
        if (ftruncate(fd_, 0) != 0) {
            perror("ftruncate");
        }
        lseek(fd_, 0, SEEK_SET);
        return text;
    }

  private:
    int fd_;
};

DriverOutput *driver_output = nullptr;

int occurrences(const std::string &text, const char *needle) {
    int count = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) {
        ++count;
    }
    return count;
}

// ---- measurements ----

struct ModeSpec {
    conv_mode mode;
    const char *name;
    int buffers;
    uint32_t (*caller_bytes)(uint32_t packet_bytes);
};

uint32_t same(uint32_t p) {
    return p;
}
uint32_t half(uint32_t p) {
    return p / 2;
}

const ModeSpec kModes[] = {
    {FC32X2, "FC32X2", 2, same},
    {SC16X2, "SC16X2", 2, half},
    {RAW8X1, "RAW8X1", 1, same},
};

uint64_t frames_of(const ModeSpec &m, uint64_t caller_bytes) {
    return caller_bytes * kPacketBytes / m.caller_bytes(kPacketBytes) / 8;
}

struct CallerBuffers {
    CallerBuffers(const ModeSpec &m, uint32_t packets)
        : bytes(m.caller_bytes(packets * kPacketBytes)),
          planes(static_cast<size_t>(m.buffers), std::vector<unsigned char>(bytes, 0)) {
        ptrs[0] = planes[0].data();
        ptrs[1] = m.buffers > 1 ? planes[1].data() : nullptr;
    }
    uint32_t bytes;
    std::vector<std::vector<unsigned char>> planes;
    void *ptrs[2];
};

struct Run {
    double seconds = 0;
    uint64_t packets = 0;  // moved by the streamer
    uint64_t lost = 0;     // sent by one side and never seen by the other
    uint64_t gaps = 0;     // RX: gaps in the time stamps; TX: gaps the board saw
    uint64_t no_credit = 0;
    double cpu_seconds = 0;  // the caller's thread and the driver's workers
    double longest_stall_ms = 0;
    size_t off_cpu_beyond_cover = 0;  // RX: times the receiving thread was off CPU that long
    double longest_off_cpu_ms = 0;
    std::string events;  // when the gaps (RX) or the sends without credit (TX) happened
    double mframes() const { return packets * double(kFramesPerPacket) / seconds / 1e6; }
    double packet_rate() const { return packets / seconds; }
    double cpu_us_per_packet() const { return packets ? cpu_seconds * 1e6 / packets : 0; }
};

// Counts what a run's threads and the driver's workers used between start() and stop().
class CpuMeter {
  public:
    explicit CpuMeter(const iqbench::BenchRig &rig) : rig_(rig) {}
    void start() { workers0_ = rig_.worker_cpu_seconds(); }
    double stop() const { return rig_.worker_cpu_seconds() - workers0_; }

  private:
    const iqbench::BenchRig &rig_;
    double workers0_ = 0;
};

// Receives until `end`, one call per millisecond of samples at the top rate.
void receive_until(iqbench::BenchRig &rig, const ModeSpec &m, Clock::time_point end, Run &r,
                   iqbench::RxWatch &watch) {
    CallerBuffers bufs(m, kRxPacketsPerCall);
    uint64_t bytes = 0;
    const double cpu0 = iqbench::this_thread_cpu_seconds();
    while (Clock::now() < end) {
        pkt_info_st info{};
        watch.pass();
        const int64_t got = rx_streamer(&rig.ch(), bufs.ptrs, bufs.bytes, &info, 0, 100, m.mode);
        if (got > 0) {
            bytes += static_cast<uint64_t>(got);
            watch.delivered(Clock::now(), info.time_stamp,
                            frames_of(m, static_cast<uint64_t>(got)));
        }
    }
    r.cpu_seconds += iqbench::this_thread_cpu_seconds() - cpu0;
    r.packets = frames_of(m, bytes) / kFramesPerPacket;
}

// Takes what is still on its way after the source stopped.
uint64_t drain_received(iqbench::BenchRig &rig, const ModeSpec &m) {
    CallerBuffers bufs(m, kRxPacketsPerCall);
    uint64_t bytes = 0;
    pkt_info_st info{};
    for (int64_t got;
         (got = rx_streamer(&rig.ch(), bufs.ptrs, bufs.bytes, &info, 0, 50, m.mode)) > 0;) {
        bytes += static_cast<uint64_t>(got);
    }
    return frames_of(m, bytes) / kFramesPerPacket;
}

void finish_receive(iqbench::BenchRig &rig, const ModeSpec &m, Run &r,
                    const iqbench::RxWatch &watch) {
    rig.board().rx_source(0).stop();
    const uint64_t sent = rig.board().rx_source(0).stats().packets;
    const uint64_t all = r.packets + drain_received(rig, m);
    r.lost = sent > all ? sent - all : 0;
    r.gaps = watch.gaps().size();
    r.longest_stall_ms = watch.longest_stall_ms();
    r.off_cpu_beyond_cover = watch.off_cpu().count_longer_than(receive_cover_ms);
    r.longest_off_cpu_ms = watch.off_cpu().longest_ms();
    r.events = iqbench::gap_list(watch.gaps(), kListedEvents);
}

// Sends until `end`; frames_per_second 0: as fast as the streamer goes, else the calls are
// paced to that rate.
void send_until(iqbench::BenchRig &rig, const ModeSpec &m, Clock::time_point end,
                double frames_per_second, Run &r, iqbench::TxWatch &watch) {
    CallerBuffers bufs(m, kTxPacketsPerCall);
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        kTxPacketsPerCall * kFramesPerPacket / (frames_per_second > 0 ? frames_per_second : 1)));
    uint64_t bytes = 0;
    pkt_info_st info{};
    info.eob = 0;
    info.data_bytes = kPacketBytes;
    const double cpu0 = iqbench::this_thread_cpu_seconds();
    auto next = Clock::now();
    while (Clock::now() < end) {
        if (frames_per_second > 0) {
            std::this_thread::sleep_until(next);
            next += period;
        }
        const auto begin = Clock::now();
        const int64_t sent = tx_streamer(&rig.ch(), bufs.ptrs, bufs.bytes, info, 0, m.mode);
        watch.call(begin, Clock::now(),
                   ecpri_test::packets_beyond_window(rig.ch().tx_channel, kDatagram));
        if (sent > 0) {
            bytes += static_cast<uint64_t>(sent);
        }
    }
    r.cpu_seconds += iqbench::this_thread_cpu_seconds() - cpu0;
    r.packets = frames_of(m, bytes) / kFramesPerPacket;
}

void finish_send(iqbench::BenchRig &rig, Run &r, const iqbench::TxWatch &watch) {
    rig.board().tx_sink(0).wait_until(
        [&](const boardsim::TxSinkStats &s) { return s.iq_packets >= r.packets; }, 1000ms);
    const boardsim::TxSinkStats sink = rig.board().tx_sink(0).stats();
    r.lost = r.packets > sink.iq_packets ? r.packets - sink.iq_packets : 0;
    r.gaps = sink.seq_gaps;
    r.no_credit = watch.no_credit_packets();
    r.longest_stall_ms = watch.longest_call_ms();
    r.events = iqbench::time_list(watch.no_credit_at(), kListedEvents);
}

Clock::time_point after(Clock::time_point start, double seconds) {
    return start +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Run receive_run(unsigned index, const ModeSpec &m, double seconds) {
    iqbench::BenchRig rig(index);
    rig.board().rx_source(0).start(boardsim::RxSourceConfig{});
    driver_output->take();
    Run r;
    CpuMeter cpu(rig);
    cpu.start();
    const auto start = Clock::now();
    iqbench::RxWatch watch(start);
    receive_until(rig, m, after(start, seconds), r, watch);
    r.seconds = seconds_since(start);
    r.cpu_seconds += cpu.stop();
    finish_receive(rig, m, r, watch);
    return r;
}

Run send_run(unsigned index, const ModeSpec &m, double seconds) {
    iqbench::BenchRig rig(index);
    Run r;
    CpuMeter cpu(rig);
    cpu.start();
    const auto start = Clock::now();
    iqbench::TxWatch watch(start);
    send_until(rig, m, after(start, seconds), 0, r, watch);
    r.seconds = seconds_since(start);
    r.cpu_seconds += cpu.stop();
    finish_send(rig, r, watch);
    return r;
}

// ---- full speed ----

struct Pair {
    Run run;
    iqbench::RawResult raw;
    double ratio() const { return run.packet_rate() / raw.packets_per_second(); }
};

iqbench::RawResult raw_run(double seconds) {
    return iqbench::raw_loopback("127.77.2.1", "127.77.2.2", kDatagram, seconds, 128);
}

// Each streamer run is paired with a raw run just before it, on the same cores; the pair with
// the median ratio is reported, with the spread of the ratios and of the raw rates.
template <class Measure>
void paired(const char *what, const ModeSpec &m, int pairs, double seconds, Measure measure) {
    std::vector<Pair> all;
    for (int k = 0; k < pairs; ++k) {
        iqbench::RawResult raw = raw_run(seconds);
        all.push_back({measure(), raw});
    }
    std::sort(all.begin(), all.end(),
              [](const Pair &a, const Pair &b) { return a.ratio() < b.ratio(); });
    const auto [lo_raw, hi_raw] =
        std::minmax_element(all.begin(), all.end(), [](const Pair &a, const Pair &b) {
            return a.raw.packets_per_second() < b.raw.packets_per_second();
        });
    const Pair &med = all[all.size() / 2];
    fprintf(report,
            "  %-2s %-6s %7.2f MS/s %7.0f pkt/s  raw %7.0f  ratio %4.2f [%4.2f-%4.2f]  raw "
            "[%6.0f-%6.0f]  cpu %5.2f us/pkt (raw %4.2f)  lost %6llu  gaps %4llu%s\n",
            what, m.name, med.run.mframes(), med.run.packet_rate(), med.raw.packets_per_second(),
            med.ratio(), all.front().ratio(), all.back().ratio(), lo_raw->raw.packets_per_second(),
            hi_raw->raw.packets_per_second(), med.run.cpu_us_per_packet(),
            med.raw.cpu_us_per_packet(), static_cast<unsigned long long>(med.run.lost),
            static_cast<unsigned long long>(med.run.gaps),
            med.run.no_credit ? ("  no-credit " + std::to_string(med.run.no_credit)).c_str() : "");
}

void full_speed(const Options &opt, unsigned &index) {
    fprintf(report,
            "\nfull speed, %.1f s per run; raw = sendmmsg -> recvmmsg of %u-byte datagrams just "
            "before each run; ratio = packet rate / raw, the median of %d pairs [spread]:\n",
            opt.seconds, kDatagram, opt.pairs);
    for (const ModeSpec &m : kModes) {
        paired("RX", m, opt.pairs, opt.seconds,
               [&] { return receive_run(index++, m, opt.seconds); });
    }
    for (const ModeSpec &m : kModes) {
        paired("TX", m, opt.pairs, opt.seconds, [&] { return send_run(index++, m, opt.seconds); });
    }
}

// ---- sustained, both directions at once ----

struct BothWays {
    Run rx, tx;
    uint64_t board_late_us = 0;
    int slow_lines = 0;  // the driver's slow-step reports
    double steal = 0;    // share of the machine's CPU time the hypervisor took
    double cpu_us_per_packet() const {
        const uint64_t n = rx.packets + tx.packets;
        return n ? (rx.cpu_seconds + tx.cpu_seconds) * 1e6 / n : 0;
    }
    bool clean() const {
        return rx.lost == 0 && rx.gaps == 0 && tx.lost == 0 && tx.gaps == 0 && tx.no_credit == 0;
    }
};

// Starts the driver's workers and the simulated board on the CPUs the callers do not use: the
// workers run at real-time priority and would preempt a caller sharing their CPU. The calling
// thread (and the sender it starts) then moves to the callers' CPUs.
class CallerPlacement {
  public:
    explicit CallerPlacement(const std::optional<cpu_set_t> &caller_cpus)
        : caller_cpus_(caller_cpus), before_(iqbench::allowed_cpus()) {
        if (caller_cpus_) {
            iqbench::pin_calling_thread(iqbench::cpus_without(before_, *caller_cpus_));
        }
    }
    void callers() const {
        if (caller_cpus_) {
            iqbench::pin_calling_thread(*caller_cpus_);
        }
    }
    ~CallerPlacement() { iqbench::pin_calling_thread(before_); }
    CallerPlacement(const CallerPlacement &) = delete;
    CallerPlacement &operator=(const CallerPlacement &) = delete;

  private:
    std::optional<cpu_set_t> caller_cpus_;
    cpu_set_t before_;
};

BothWays both_ways_run(unsigned index, double seconds,
                       const std::optional<cpu_set_t> &caller_cpus) {
    const ModeSpec &m = kModes[0];
    const CallerPlacement placement(caller_cpus);
    iqbench::BenchRig rig(index);
    placement.callers();
    boardsim::RxSourceConfig cfg;
    cfg.frames_per_second = kTargetFrames;
    rig.board().rx_source(0).start(cfg);
    driver_output->take();
    BothWays b;
    CpuMeter cpu(rig);
    cpu.start();
    const iqbench::CpuTimes machine0 = iqbench::read_cpu_times();
    const auto start = Clock::now();
    const auto end = after(start, seconds);
    iqbench::TxWatch tx_watch(start);
    std::thread sender([&] { send_until(rig, m, end, kTargetFrames, b.tx, tx_watch); });
    iqbench::RxWatch rx_watch(start);
    receive_until(rig, m, end, b.rx, rx_watch);
    sender.join();
    b.rx.seconds = b.tx.seconds = seconds_since(start);
    b.rx.cpu_seconds += cpu.stop();  // the workers serve both directions: counted once
    b.steal = iqbench::steal_share(machine0, iqbench::read_cpu_times());
    b.board_late_us = rig.board().rx_source(0).stats().longest_late_us;
    finish_receive(rig, m, b.rx, rx_watch);
    finish_send(rig, b.tx, tx_watch);
    const std::string text = driver_output->take();
    b.slow_lines = occurrences(text, "longtime");
    return b;
}

void print_direction(const char *what, const Run &r, const char *stall_name) {
    fprintf(report, "    %s %7.0f pkt/s  lost %5llu  gaps %4llu%s  %s %.2f ms%s%s\n", what,
            r.packet_rate(), static_cast<unsigned long long>(r.lost),
            static_cast<unsigned long long>(r.gaps),
            r.no_credit ? ("  no-credit " + std::to_string(r.no_credit)).c_str() : "", stall_name,
            r.longest_stall_ms, r.events.empty() ? "" : "  at ", r.events.c_str());
}

void print_receiver_off_cpu(const Run &r) {
    fprintf(report,
            "       receiving thread off CPU longer than %.2f ms: %zu times, longest %.2f ms\n",
            receive_cover_ms, r.off_cpu_beyond_cover, r.longest_off_cpu_ms);
}

// The same run's measure of the machine itself, under the conditions of the runs that follow:
// how often it keeps a spinning thread off its CPU for longer than the IQ socket covers,
// and how often it wakes a sleeping thread later than the credit wait's bound.
void print_machine_stalls(const Options &opt, const cpu_set_t &load_cores) {
    std::optional<iqbench::CompetingLoad> load;
    if (opt.load) {
        load.emplace(opt.load, load_cores,
                     std::chrono::duration<double>(2 * kMachineProbeSeconds + 5));
    }
    const cpu_set_t cores = opt.cpus ? *opt.cpus : iqbench::allowed_cpus();
    const double seconds = std::min(kMachineProbeSeconds, opt.target_seconds);
    const iqbench::MachineProbe off = iqbench::probe_off_cpu(cores, seconds, receive_cover_ms);
    const iqbench::MachineProbe wake =
        iqbench::probe_wakeups(cores, seconds, kProbeSleepUs, kCreditWaitMs);
    fprintf(report,
            "  machine, same conditions, a thread on each of CPUs %s for %.0f s:\n"
            "    spinning, off its CPU longer than %.2f ms (what the IQ socket covers): %llu "
            "times (%.1f per thread per minute), longest %.2f ms\n"
            "    sleeping %ld us at a time, woken more than %.1f ms late (the credit wait's "
            "bound): %llu times (%.1f per thread per minute), latest %.2f ms\n",
            iqbench::cpu_list_text(cores).c_str(), seconds, receive_cover_ms,
            static_cast<unsigned long long>(off.beyond), off.per_thread_per_minute(), off.worst_ms,
            kProbeSleepUs, kCreditWaitMs, static_cast<unsigned long long>(wake.beyond),
            wake.per_thread_per_minute(), wake.worst_ms);
}

void sustained(const Options &opt, unsigned &index, const cpu_set_t &load_cores) {
    fprintf(report,
            "\nsustained %.2f MS/s (%.0f pkt/s) both directions at once, FC32X2, %.0f s per run, "
            "%d run(s)%s:\n",
            kTargetFrames / 1e6, kTargetFrames / kFramesPerPacket, opt.target_seconds,
            opt.target_runs,
            opt.load ? (", competing load of " + std::to_string(opt.load) + " threads on CPUs " +
                        iqbench::cpu_list_text(load_cores))
                           .c_str()
                     : "");
    print_machine_stalls(opt, load_cores);
    int clean = 0;
    for (int k = 0; k < opt.target_runs; ++k) {
        std::optional<iqbench::CompetingLoad> load;
        if (opt.load) {
            load.emplace(opt.load, load_cores,
                         std::chrono::duration<double>(opt.target_seconds + 5));
        }
        const BothWays b = both_ways_run(index++, opt.target_seconds, opt.caller_cpus);
        load.reset();
        clean += b.clean() ? 1 : 0;
        fprintf(report,
                "  run %d: cpu %.2f us/pkt (driver, both directions), board sender late at most "
                "%.2f ms, %d slow-step lines, steal %.1f %% of the machine's CPU time\n",
                k + 1, b.cpu_us_per_packet(), b.board_late_us / 1e3, b.slow_lines, b.steal * 100);
        print_direction("RX", b.rx, "longest stall");
        print_receiver_off_cpu(b.rx);
        print_direction("TX", b.tx, "longest call");
    }
    fprintf(report, "  runs without loss, gaps or sends without credit: %d of %d\n", clean,
            opt.target_runs);
}

cpu_set_t load_cores_for(const Options &opt) {
    cpu_set_t cores = iqbench::allowed_cpus();
    if (opt.cpus) {
        const cpu_set_t rest = iqbench::cpus_without(cores, *opt.cpus);
        if (CPU_COUNT(&rest) > 0) {
            return rest;
        }
    }
    return cores;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    if (const auto status = parse(argc, argv, opt)) {
        return *status;
    }
    const cpu_set_t load_cores = load_cores_for(opt);
    DriverOutput out;
    driver_output = &out;
    if (opt.cpus && !iqbench::pin_calling_thread(*opt.cpus)) {
        fprintf(stderr, "iq_streamers_bench: cannot pin to CPUs %s\n",
                iqbench::cpu_list_text(*opt.cpus).c_str());
        return 2;
    }

    fprintf(report, "IQ streamers on loopback, MTU 8,192 (%u sample bytes per packet), CPUs %s\n",
            kPacketBytes, iqbench::cpu_list_text(iqbench::allowed_cpus()).c_str());
    fprintf(report, "socket buffer limits:\n");
    const auto rmem = raise_limit("/proc/sys/net/core/rmem_max", kWantedBuffer);
    const auto wmem = raise_limit("/proc/sys/net/core/wmem_max", kWantedBuffer);
    {
        iqbench::BenchRig rig(1);
        const int fd = rig.drv().src_xports[1].sockfd;
        const boardsim::BufferSizes b = rig.board().buffer_sizes();
        fprintf(
            report,
            "effective buffers: driver IQ socket rcv %d snd %d; board IQ socket rcv %d snd %d\n",
            sock_opt(fd, SO_RCVBUF), sock_opt(fd, SO_SNDBUF), b.receive, b.send);
        const size_t held =
            iqbench::datagrams_held("127.77.2.3", sock_opt(fd, SO_RCVBUF), kDatagram);
        receive_cover_ms = held / kTargetPacketsPerMs;
        fprintf(report,
                "the driver's IQ socket holds %zu datagrams of %u bytes: %.2f ms at %.0f "
                "pkt/s\n",
                held, kDatagram, receive_cover_ms, kTargetPacketsPerMs * 1e3);
    }

    unsigned index = 10;
    if (opt.full) {
        full_speed(opt, index);
    }
    if (opt.sustained) {
        sustained(opt, index, load_cores);
    }
    return 0;
}
