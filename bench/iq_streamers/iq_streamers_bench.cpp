// Throughput of rx_streamer and tx_streamer against the simulated board on loopback (MTU
// 8,192), beside a raw recvmmsg/sendmmsg baseline of the same datagrams measured in the same
// run, and the sustained 61.44 MS/s runs (the AD9361's top rate, 60,117 packets/s).
//
//   iq_streamers_bench [--seconds S] [--target-seconds S]   (defaults 2 and 10)
//
// The driver's own console lines go to a scratch file (sequence-gap lines are counted there);
// the report goes to stdout.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_rig.h"
#include "raw_baseline.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kPacketBytes = 8176;  // samples of a full packet at MTU 8,192
constexpr uint32_t kFramesPerPacket = 1022;
constexpr double kTargetFrames = 61.44e6;  // frames (two-channel samples) per second
constexpr uint32_t kDatagram = 8192;
constexpr long kWantedBuffer = 8 << 20;

FILE *report = stdout;

struct Options {
    double seconds = 2;
    double target_seconds = 10;
};

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--seconds") {
            o.seconds = std::atof(argv[i + 1]);
        } else if (a == "--target-seconds") {
            o.target_seconds = std::atof(argv[i + 1]);
        }
    }
    return o;
}

// ---- environment ----

long read_sysctl(const char *path) {
    std::ifstream f(path);
    long v = -1;
    f >> v;
    return v;
}

void raise_sysctl(const char *path, long wanted) {
    const long before = read_sysctl(path);
    if (before >= wanted || geteuid() != 0) {
        fprintf(report, "  %s = %ld\n", path, before);
        return;
    }
    std::ofstream(path) << wanted;
    fprintf(report, "  %s = %ld (raised from %ld)\n", path, read_sysctl(path), before);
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
    // Occurrences of `needle` printed since the last call.
    int take_count(const char *needle) {
        fflush(stdout);
        std::string text;
        char buf[65536];
        ssize_t n;
        lseek(fd_, 0, SEEK_SET);
        while ((n = read(fd_, buf, sizeof(buf))) > 0) {
            text.append(buf, static_cast<size_t>(n));
        }
        ftruncate(fd_, 0);
        lseek(fd_, 0, SEEK_SET);
        int count = 0;
        for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) {
            ++count;
        }
        return count;
    }

  private:
    int fd_;
};

DriverOutput *driver_output = nullptr;

// ---- measurements ----

double thread_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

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
    uint64_t extra = 0;    // RX: sequence gaps; TX: packets sent without credit (at least)
    double cpu_seconds = 0;
    double mframes() const { return packets * double(kFramesPerPacket) / seconds / 1e6; }
    double packet_rate() const { return packets / seconds; }
    double cpu_us_per_packet() const { return packets ? cpu_seconds * 1e6 / packets : 0; }
};

Run receive_run(unsigned index, const ModeSpec &m, double seconds, double frames_per_second) {
    iqbench::BenchRig rig(index);
    boardsim::RxSourceConfig cfg;
    cfg.frames_per_second = frames_per_second;
    rig.board().rx_source(0).start(cfg);
    // One call per millisecond of samples at the top rate: 60 full packets.
    CallerBuffers bufs(m, 60);
    driver_output->take_count("");
    Run r;
    uint64_t bytes = 0;
    const double cpu0 = thread_cpu_seconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        pkt_info_st info{};
        const int64_t got = rx_streamer(&rig.ch(), bufs.ptrs, bufs.bytes, &info, 0, 100, m.mode);
        if (got > 0) {
            bytes += static_cast<uint64_t>(got);
        }
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpu_seconds = thread_cpu_seconds() - cpu0;
    rig.board().rx_source(0).stop();
    const uint64_t sent = rig.board().rx_source(0).stats().packets;
    // Drain what is still on its way.
    pkt_info_st info{};
    for (int64_t got;
         (got = rx_streamer(&rig.ch(), bufs.ptrs, bufs.bytes, &info, 0, 50, m.mode)) > 0;) {
        bytes += static_cast<uint64_t>(got);
    }
    const uint64_t packet_bytes = bytes * kPacketBytes / m.caller_bytes(kPacketBytes);
    r.packets = packet_bytes / kPacketBytes;
    r.lost = sent > r.packets ? sent - r.packets : 0;
    r.extra = static_cast<uint64_t>(driver_output->take_count("rx_channel seqnum error"));
    return r;
}

// Packets of this call that went out while the window was already used up: at the end of the
// call the bytes in flight beyond the window can only be such packets (a lower bound).
uint64_t sent_without_credit(const tx_channel_st &tx) {
    const int64_t in_flight = static_cast<int64_t>(
        __atomic_load_n(&tx.flowcontrol_credit.num_bytes_send, __ATOMIC_RELAXED) -
        __atomic_load_n(&tx.flowcontrol_credit.num_bytes_recv, __ATOMIC_RELAXED));
    const int64_t over = in_flight - static_cast<int64_t>(tx.fc_source_setting.windsize);
    return over > 0 ? static_cast<uint64_t>((over + kDatagram - 1) / kDatagram) : 0;
}

// frames_per_second 0: as fast as the streamer goes; else the caller paces its calls.
Run send_run(unsigned index, const ModeSpec &m, double seconds, double frames_per_second,
             boardsim::ResponsePolicy policy) {
    iqbench::BenchRig rig(index);
    boardsim::TxSinkSettings sink;
    sink.policy = policy;
    rig.board().tx_sink(0).configure(sink);
    const uint32_t packets_per_call = 4;
    CallerBuffers bufs(m, packets_per_call);
    const double call_seconds =
        packets_per_call * kFramesPerPacket / (frames_per_second > 0 ? frames_per_second : 1);
    Run r;
    uint64_t bytes = 0;
    pkt_info_st info{};
    info.eob = 0;
    info.data_bytes = kPacketBytes;
    const double cpu0 = thread_cpu_seconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    auto next = start;
    while (Clock::now() < end) {
        if (frames_per_second > 0) {
            std::this_thread::sleep_until(next);
            next += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(call_seconds));
        }
        const int64_t sent = tx_streamer(&rig.ch(), bufs.ptrs, bufs.bytes, info, 0, m.mode);
        if (sent > 0) {
            bytes += static_cast<uint64_t>(sent);
        }
        r.extra += sent_without_credit(rig.ch().tx_channel);
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpu_seconds = thread_cpu_seconds() - cpu0;
    r.packets = bytes * kPacketBytes / m.caller_bytes(kPacketBytes) / kPacketBytes;
    rig.board().tx_sink(0).wait_until(
        [&](const boardsim::TxSinkStats &s) { return s.iq_packets >= r.packets; }, 1000ms);
    const uint64_t seen = rig.board().tx_sink(0).stats().iq_packets;
    r.lost = r.packets > seen ? r.packets - seen : 0;
    return r;
}

void print_run(const char *what, const char *mode, const Run &r, double baseline_rate,
               const char *extra_name) {
    fprintf(report,
            "  %-4s %-7s %8.2f MS/s %9.0f pkt/s  raw %9.0f pkt/s  ratio %5.2f  lost %6llu  %s "
            "%6llu  cpu %5.2f us/pkt\n",
            what, mode, r.mframes(), r.packet_rate(), baseline_rate,
            baseline_rate > 0 ? r.packet_rate() / baseline_rate : 0,
            static_cast<unsigned long long>(r.lost), extra_name,
            static_cast<unsigned long long>(r.extra), r.cpu_us_per_packet());
}

double raw_rate(double seconds) {
    return iqbench::raw_loopback("127.77.2.1", "127.77.2.2", kDatagram, seconds, 128)
        .packets_per_second();
}

// The load of a shared machine drifts: each streamer run is paired with a raw run just before
// it, and of three pairs the one with the median ratio is reported.
template <class Measure>
void paired(const char *what, const char *mode, const char *extra_name, double seconds,
            Measure measure) {
    struct Pair {
        Run run;
        double raw;
        double ratio() const { return run.packet_rate() / raw; }
    };
    std::vector<Pair> pairs;
    for (int k = 0; k < 3; ++k) {
        const double raw = raw_rate(seconds);
        pairs.push_back({measure(), raw});
    }
    std::sort(pairs.begin(), pairs.end(),
              [](const Pair &a, const Pair &b) { return a.ratio() < b.ratio(); });
    print_run(what, mode, pairs[1].run, pairs[1].raw, extra_name);
}

}  // namespace

int main(int argc, char **argv) {
    const Options opt = parse(argc, argv);
    DriverOutput out;
    driver_output = &out;

    fprintf(report, "IQ streamers on loopback, MTU 8,192 (%u sample bytes per packet)\n",
            kPacketBytes);
    fprintf(report, "socket buffer limits:\n");
    raise_sysctl("/proc/sys/net/core/rmem_max", kWantedBuffer);
    raise_sysctl("/proc/sys/net/core/wmem_max", kWantedBuffer);
    {
        iqbench::BenchRig rig(1);
        const int fd = rig.drv().src_xports[1].sockfd;
        const boardsim::BufferSizes b = rig.board().buffer_sizes();
        fprintf(
            report,
            "effective buffers: driver IQ socket rcv %d snd %d; board IQ socket rcv %d snd %d\n",
            sock_opt(fd, SO_RCVBUF), sock_opt(fd, SO_SNDBUF), b.receive, b.send);
    }

    fprintf(report,
            "\nfull speed, %.0f s per run; raw = sendmmsg -> recvmmsg of %u-byte datagrams in the "
            "same run; ratio = packet rate / raw (median of three pairs):\n",
            opt.seconds, kDatagram);
    unsigned index = 10;
    for (const ModeSpec &m : kModes) {
        paired("RX", m.name, "gaps", opt.seconds,
               [&] { return receive_run(index++, m, opt.seconds, 0); });
    }
    for (const ModeSpec &m : kModes) {
        paired("TX", m.name, "no-credit", opt.seconds, [&] {
            return send_run(index++, m, opt.seconds, 0, boardsim::ResponsePolicy::Settings);
        });
    }

    fprintf(report, "\nsustained %.2f MS/s (%.0f pkt/s) for %.0f s, FC32X2:\n", kTargetFrames / 1e6,
            kTargetFrames / kFramesPerPacket, opt.target_seconds);
    const ModeSpec &fc = kModes[0];
    const double raw = raw_rate(opt.seconds);
    print_run("RX", fc.name, receive_run(index++, fc, opt.target_seconds, kTargetFrames), raw,
              "gaps");
    print_run("TX", fc.name,
              send_run(index++, fc, opt.target_seconds, kTargetFrames,
                       boardsim::ResponsePolicy::Settings),
              raw, "no-credit");
    return 0;
}
