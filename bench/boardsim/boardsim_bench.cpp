// Throughput of the simulated board on loopback, beside a raw sendmmsg/recvmmsg baseline
// measured in the same run:
//   RX: the board's RX source sending 8,192-byte timed IQ datagrams to a raw receiver;
//   TX: a raw sender (IQ datagrams with a flow-control acknowledgement every 10, as the host
//       sends them) to the board's TX sink, which counts, checks and answers.
// Usage: boardsim_bench [seconds per measurement, default 1] [rounds, default 3]
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board_sim.h"
#include "program_cli.h"
#include "udp_counters.h"

namespace {

using Clock = std::chrono::steady_clock;
using boardsim::Board;

constexpr size_t kDatagram = 8192;
constexpr unsigned kBatch = 64;
// 4 << 20 is 4,194,304 bytes. The raw sockets and the board both ask for this size, so the
// baseline and the board compete on equal terms.
constexpr int kBuffer = 4 << 20;
constexpr double kTargetRate = 130000;  // datagrams per second the board must sustain
const char *kHost = "127.78.1.1";
const char *kBoard = "127.78.1.2";
const char *kRawPeer = "127.78.1.3";

sockaddr_in addr(const char *ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// Opens a UDP socket bound to the given address and port. A failed bind ends the whole program,
// since no measurement can run without its port.
int open_socket(const char *ip, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int size = kBuffer;
    // The FORCE options may exceed the system's buffer limit but need CAP_NET_ADMIN. Without it
    // the plain options are used, which the kernel silently caps at that limit.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size)) != 0) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    }
    // A blocked receive returns after 100 ms at the latest, which lets RawReceiver's loop see that
    // it has been stopped even when no traffic arrives.
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    const sockaddr_in a = addr(ip, port);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)) != 0) {
        std::fprintf(stderr, "cannot bind %s:%u: %s\n", ip, port, std::strerror(errno));
        std::exit(1);
    }
    return fd;
}

// Linux reports twice the size that was set, to cover its own bookkeeping, so an uncapped request
// for 4,194,304 reads back as 8,388,608.
int buffer_of(int fd, int opt) {
    int v = 0;
    socklen_t len = sizeof(v);
    getsockopt(fd, SOL_SOCKET, opt, &v, &len);
    return v;
}

// Counts datagrams on a socket in batches until stopped.
class RawReceiver {
  public:
    // The socket is bound here, so datagrams that arrive before start() queue in the kernel. Each
    // of the 64 slots has 65,536 bytes, room for the largest UDP datagram.
    RawReceiver(const char *ip, uint16_t port) : fd_(open_socket(ip, port)), buf_(kBatch * 65536) {}
    ~RawReceiver() {
        // The thread must have ended before the descriptor is closed, otherwise it could go on
        // receiving on a closed or reused number.
        stop();
        close(fd_);
    }
    void start() {
        // Set before the thread exists; in the other order the new thread could find false and
        // leave its loop at once.
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    // Ends the thread and returns the total, which is final because it is read after the join. A
    // second call, such as the destructor's, finds nothing to join and returns the same count.
    uint64_t stop() {
        running_ = false;
        if (thread_.joinable()) {
            thread_.join();
        }
        return count_;
    }
    int fd() const { return fd_; }

  private:
    void run() {
        mmsghdr msgs[kBatch];
        iovec iov[kBatch];
        while (running_) {
            // The headers are rebuilt on each pass because recvmmsg writes lengths and flags back
            // into them.
            for (unsigned i = 0; i < kBatch; ++i) {
                iov[i] = {&buf_[i * 65536], 65536};
                msgs[i] = {};
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            // Waits for the first datagram only, then takes what is already queued, up to 64. A
            // timeout returns -1 and leaves the count alone.
            const int r = recvmmsg(fd_, msgs, kBatch, MSG_WAITFORONE, nullptr);
            if (r > 0) {
                count_ += static_cast<uint64_t>(r);
            }
        }
    }
    int fd_;
    std::vector<uint8_t> buf_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> count_{0};
    std::thread thread_;
};

// Stores the high byte first, as network order requires: 0xBAD0 becomes BA, D0.
void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t *p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}

// The host's TX stream: untimed full IQ packets (8,184 bytes padded to 8,192) to core 0xBAD0,
// and before every tenth packet an acknowledgement carrying the running sums.
class HostStream {
  public:
    // One 8,192-byte slot for each datagram of a batch, 524,288 bytes in all.
    explicit HostStream(bool with_acks) : with_acks_(with_acks), ring_(kBatch * kDatagram) {}

    // Fills up to n datagrams; returns how many.
    size_t fill(uint8_t **bufs, size_t *lens, size_t n) {
        // Here n must not exceed kBatch, the number of slots. The pointers handed out stay valid
        // only until the next call, which overwrites the same slots.
        size_t k = 0;
        while (k < n) {
            uint8_t *p = &ring_[k * kDatagram];
            // An acknowledgement does not advance seqid_, so without ack_sent_ this branch would
            // be taken forever. Acknowledgements precede packets 3, 13, 23 and so on; when the
            // 16-bit number wraps, the one before 65533 is followed by one before 3, only six
            // packets later.
            if (with_acks_ && seqid_ % 10 == 3 && !ack_sent_) {
                // Slots are reused, so the fields not written below would otherwise keep bytes of
                // an earlier packet.
                std::memset(p, 0, 32);
                std::memcpy(p, "\x11\x40\x00\x14\xBA\xD0\xAC\xE0", 8);
                put16(p + 12, 0xBAD0);
                put16(p + 14, seqid_);
                // The sums include the acknowledgement itself. The first one follows packets 0, 1
                // and 2, so it carries 4 packets and 3 x 8184 + 24 = 24,576 bytes.
                pkt_ += 1;
                byt_ += 24;
                put16(p + 18, pkt_);
                put32(p + 20, byt_);
                lens[k] = 32;
                ack_sent_ = true;
            } else {
                std::memcpy(p, "\x10\x00\x1F\xF4\xBA\xD0", 6);
                // Only the first 8 bytes of the slot are written; the payload is whatever the slot
                // already holds.
                put16(p + 6, seqid_++);
                pkt_ += 1;
                // Counts 8,184 bytes without the padding, although 8,192 are sent. The sum wraps
                // modulo 2^32 after roughly 525,000 packets.
                byt_ += 8184;
                lens[k] = kDatagram;
                ack_sent_ = false;
            }
            bufs[k++] = p;
        }
        return k;
    }

  private:
    bool with_acks_;
    std::vector<uint8_t> ring_;
    uint16_t seqid_ = 0;
    uint16_t pkt_ = 0;
    uint32_t byt_ = 0;
    bool ack_sent_ = false;
};

// Sends the stream for the given time, paced to `rate` datagrams per second (0: unpaced).
uint64_t send_for(int fd, const sockaddr_in &to, HostStream &stream, double seconds, double rate) {
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    uint8_t *bufs[kBatch];
    size_t lens[kBatch];
    uint64_t sent = 0;
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    for (;;) {
        // The clock is read once per batch, so sending can run past the end by up to one batch and
        // its pacing wait.
        const auto now = Clock::now();
        if (now >= end) {
            break;
        }
        if (rate > 0) {
            // The due time is counted from the start and not from the last batch, so a late batch
            // is caught up instead of lowering the rate. At 135,200 per second, batches of 64 fall
            // due about 473 microseconds apart.
            const auto due = t0 + std::chrono::duration<double>(sent / rate);
            if (due > now) {
                std::this_thread::sleep_until(due);
            }
        }
        const size_t n = stream.fill(bufs, lens, kBatch);
        for (size_t i = 0; i < n; ++i) {
            iov[i] = {bufs[i], lens[i]};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_name = const_cast<sockaddr_in *>(&to);
            msgs[i].msg_hdr.msg_namelen = sizeof(to);
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int r = sendmmsg(fd, msgs, static_cast<unsigned>(n), 0);
        // The kernel may accept only part of a batch; sent counts just the accepted datagrams.
        if (r > 0) {
            sent += static_cast<uint64_t>(r);
        }
    }
    return sent;
}

struct Result {
    const char *name;
    uint64_t sent;
    uint64_t received;
    double seconds;
    // Based on what arrived, not on what was sent, so losses lower the rate.
    double rate() const { return received / seconds; }
};

// At 8,192 bytes each, 130,000 datagrams per second print as 1.06 GB/s. A null baseline leaves out
// the ratio.
void print(const Result &r, const Result *baseline) {
    std::printf("%-34s sent %9llu  received %9llu  %9.0f datagrams/s  %6.2f GB/s", r.name,
                static_cast<unsigned long long>(r.sent),
                static_cast<unsigned long long>(r.received), r.rate(), r.rate() * kDatagram / 1e9);
    if (baseline) {
        std::printf("  ratio %.2f", r.rate() / baseline->rate());
    }
    std::printf("\n");
}

// Gives datagrams still queued in sockets time to be counted. It has to come after the last send
// and before the counters are read.
void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

Result raw_baseline(double seconds) {
    RawReceiver rx(kHost, 6104);
    const int tx = open_socket(kRawPeer, 6104);
    // Without acknowledgements, each datagram of the baseline is a full 8,192 bytes.
    HostStream stream(false);
    rx.start();
    uint64_t sent = 0;
    // A sending thread of its own, as the board's RX source has.
    std::thread sender([&] { sent = send_for(tx, addr(kHost, 6104), stream, seconds, 0); });
    sender.join();
    settle();
    const uint64_t got = rx.stop();
    // Static, so the buffer sizes are printed in the first round only.
    static bool shown = false;
    if (!shown) {
        std::printf("raw sockets: send buffer %d, receive buffer %d (asked %d)\n",
                    buffer_of(tx, SO_SNDBUF), buffer_of(rx.fd(), SO_RCVBUF), kBuffer);
        shown = true;
    }
    close(tx);
    return {"raw sendmmsg -> recvmmsg", sent, got, seconds};
}

Result board_rx(Board &board, double seconds, double rate, const char *name) {
    RawReceiver rx(kHost, 6004);
    // The receiver runs before the source starts, so the first packets are already being drained.
    rx.start();
    boardsim::RxSourceConfig c;
    // The source takes its rate in frames, so packets per second are multiplied by the frames in
    // each packet.
    c.frames_per_second = rate * c.frames_per_packet;
    const auto t0 = Clock::now();
    board.rx_source(0).start(c);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    board.rx_source(0).stop();
    // Uses the time that really passed, as the sleep and stop() can overrun the request. The
    // settling time stays outside it.
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    settle();
    const uint64_t got = rx.stop();
    const auto st = board.rx_source(0).stats();
    return {name, st.packets, got, elapsed};
}

Result board_tx(Board &board, double seconds, double rate, const char *name) {
    RawReceiver responses(kHost, 6000);
    responses.start();
    // This is the port board_rx receives on, so the two must not overlap: the second bind would
    // fail and end the program.
    const int tx = open_socket(kHost, 6004);
    board.tx_sink(0).reset();
    HostStream stream(true);
    // Taken before the first send; the datagram count is reported as the difference from this
    // snapshot.
    const auto before = board.tx_sink(0).stats();
    const uint64_t sent = send_for(tx, addr(kBoard, 6004), stream, seconds, rate);
    settle();
    const auto st = board.tx_sink(0).stats();
    const uint64_t rsp = responses.stop();
    close(tx);
    std::printf(
        "  %s: %llu counted, %llu responses (%llu at the host), %llu seqid gaps, "
        "%llu acknowledgements show a loss (of %llu)\n",
        name, static_cast<unsigned long long>(st.datagrams - before.datagrams),
        static_cast<unsigned long long>(st.responses), static_cast<unsigned long long>(rsp),
        static_cast<unsigned long long>(st.seq_gaps),
        static_cast<unsigned long long>(st.ack_mismatches),
        static_cast<unsigned long long>(st.ack_checks));
    return {name, sent, st.datagrams - before.datagrams, seconds};
}

// Keeps the round with the highest received rate.
void keep_best(Result &best, const Result &r) {
    // A tie keeps the earlier round. If no round receives anything, the starting entry stays, with
    // a rate of 0.
    if (r.rate() > best.rate()) {
        best = r;
    }
}

}  // namespace

int main(int argc, char **argv) {
    program_cli::App app("boardsim_bench",
                         "Throughput of the simulated board's RX source and TX sink on loopback, "
                         "beside a raw\nsendmmsg/recvmmsg baseline.");
    double seconds = 1.0;
    int rounds = 3;
    program_cli::add_number(app, "seconds", seconds, 0.01, 3600.0, "seconds per measurement (1)");
    program_cli::add_number(app, "rounds", rounds, 1, 1000,
                            "rounds; the best of each figure is reported (3)");
    if (const auto status = app.parse_command_line(argc, argv)) {
        return *status;
    }
    const uint64_t drops_before = ecpri_test::udp_receive_buffer_errors();
    std::printf(
        "loopback UDP, %zu-byte datagrams, batches of %u, %.1f s per measurement, "
        "best of %d rounds (the machine is shared)\n",
        kDatagram, kBatch, seconds, rounds);

    boardsim::BoardConfig config;
    config.host_addr = kHost;
    config.board_addr = kBoard;
    config.socket_buffer_bytes = kBuffer;
    Board board(config);
    const auto sizes = board.buffer_sizes();
    std::printf("board sockets: send buffer %d, receive buffer %d (asked %d)\n", sizes.send,
                sizes.receive, sizes.requested);

    const double paced_rate = kTargetRate * 1.04;
    Result base{"raw sendmmsg -> recvmmsg", 0, 0, 1};
    Result rx{"board RX source, unpaced", 0, 0, 1};
    Result rx_paced{"board RX source, 135k/s", 0, 0, 1};
    Result tx{"board TX sink, unpaced sender", 0, 0, 1};
    Result tx_paced{"board TX sink, 135k/s sender", 0, 0, 1};
    for (int round = 0; round < rounds; ++round) {
        keep_best(base, raw_baseline(seconds));
        keep_best(rx, board_rx(board, seconds, 0, rx.name));
        keep_best(rx_paced, board_rx(board, seconds, paced_rate, rx_paced.name));
        keep_best(tx, board_tx(board, seconds, 0, tx.name));
        keep_best(tx_paced, board_tx(board, seconds, paced_rate, tx_paced.name));
    }
    std::printf("\n");
    print(base, nullptr);
    for (const Result *r : {&rx, &rx_paced, &tx, &tx_paced}) {
        print(*r, &base);
    }
    std::printf(
        "\nUdp RcvbufErrors during the run: %llu\n",
        static_cast<unsigned long long>(ecpri_test::udp_receive_buffer_errors() - drops_before));
    const auto sustains = [](const Result &r) {
        return r.rate() >= kTargetRate && r.received >= r.sent * 0.999;
    };
    std::printf("RX source sustains %.0f/s: %s; TX sink keeps up at %.0f/s: %s\n", kTargetRate,
                sustains(rx_paced) ? "yes" : "NO", kTargetRate, sustains(tx_paced) ? "yes" : "NO");
    return sustains(rx_paced) && sustains(tx_paced) ? 0 : 1;
}
