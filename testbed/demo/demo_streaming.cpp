// Demo step: for a few seconds the board sends its RX ramp while the host sends TX samples, both
// at 30.72 MS/s in two-channel float frames; the step prints the rates, the gaps of the RX
// stream and the credit stalls of the TX side: calls held back to the 400 us limit, and the
// packets that went out with the window already used up.
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "credit_overrun.h"
#include "demo_board_access.h"
#include "demo_console.h"
#include "demo_streaming.h"

namespace demo {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kFramesPerSecond = 30.72e6;
constexpr uint32_t kFramesPerCall = 30720;            // one millisecond
constexpr uint32_t kPlaneBytes = kFramesPerCall * 8;  // float I/Q pairs of one channel
constexpr auto kRunTime = 3s;
constexpr auto kCreditHold = 400us;

struct Planes {
    Planes() : zero(kPlaneBytes), one(kPlaneBytes), ptrs{zero.data(), one.data()} {}
    std::vector<unsigned char> zero, one;
    void *ptrs[2];
};

struct RxResult {
    uint64_t frames = 0;
    uint64_t gaps = 0;  // calls whose first time stamp did not follow the previous call's
};

struct TxResult {
    uint64_t frames = 0;
    uint64_t calls = 0;
    uint64_t held_calls = 0;      // calls that lasted to the credit limit
    uint64_t without_credit = 0;  // packets beyond the window at the end of a call (at least)
};

RxResult receive(channel_st &ch, Clock::time_point end) {
    Planes planes;
    RxResult r;
    uint64_t expected_ts = 0;
    bool first = true;
    while (Clock::now() < end) {
        pkt_info_st info{};
        const int64_t got = rx_streamer(&ch, planes.ptrs, kPlaneBytes, &info, 0, 100, FC32X2);
        if (got <= 0) {
            continue;
        }
        if (info.has_ts && !first && info.time_stamp != expected_ts) {
            ++r.gaps;
        }
        first = false;
        expected_ts = info.time_stamp + static_cast<uint64_t>(got) / 8;
        r.frames += static_cast<uint64_t>(got) / 8;
    }
    return r;
}

TxResult send(channel_st &ch, Clock::time_point end) {
    Planes planes;
    TxResult r;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(kFramesPerCall / kFramesPerSecond));
    auto next = Clock::now();
    uint64_t time_stamp = 0;
    while (Clock::now() < end) {
        std::this_thread::sleep_until(next);
        next += period;
        pkt_info_st info{};
        info.eob = 1;
        info.data_bytes = ch.tx_channel.mtu_size;
        info.has_ts = 1;
        info.time_stamp = time_stamp;
        const auto start = Clock::now();
        const int64_t sent = tx_streamer(&ch, planes.ptrs, kPlaneBytes, info, 0, FC32X2);
        if (Clock::now() - start >= kCreditHold) {
            ++r.held_calls;
        }
        r.without_credit +=
            ecpri_test::packets_beyond_window(ch.tx_channel, ch.tx_channel.mtu_size);
        if (sent > 0) {
            r.frames += static_cast<uint64_t>(sent) / 8;
            time_stamp += static_cast<uint64_t>(sent) / 8;
        }
        ++r.calls;
    }
    return r;
}

double mega_per_second(uint64_t frames, double seconds) {
    return frames / seconds / 1e6;
}

}  // namespace

bool stream_iq(Context &ctx) {
    channel_st &ch = ctx.drv->block_node.channel[0];
    boardsim::Board &b = board();
    boardsim::RxSourceConfig rx_cfg;
    rx_cfg.frames_per_second = kFramesPerSecond;
    b.tx_sink(0).reset();
    b.rx_source(0).start(rx_cfg);

    const auto start = Clock::now();
    const auto end = start + kRunTime;
    TxResult tx;
    std::thread sender([&] { tx = send(ch, end); });
    const RxResult rx = receive(ch, end);
    sender.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    b.rx_source(0).stop();

    const boardsim::RxSourceStats src = b.rx_source(0).stats();
    b.tx_sink(0).wait_until(
        [&](const boardsim::TxSinkStats &s) { return s.sample_bytes >= tx.frames * 8; }, 1000ms);
    const boardsim::TxSinkStats sink = b.tx_sink(0).stats();
    say("  RX: %.2f MS/s, %llu of %llu board packets, %llu gaps\n",
        mega_per_second(rx.frames, seconds), static_cast<unsigned long long>(rx.frames / 1022),
        static_cast<unsigned long long>(src.packets), static_cast<unsigned long long>(rx.gaps));
    say("  TX: %.2f MS/s in %llu calls; credit stalls: %llu calls held to 400 us, %llu packets "
        "sent without credit\n",
        mega_per_second(tx.frames, seconds), static_cast<unsigned long long>(tx.calls),
        static_cast<unsigned long long>(tx.held_calls),
        static_cast<unsigned long long>(tx.without_credit));
    say("  board: %llu TX packets, %llu gaps, %llu acknowledgements (%llu with wrong counts), "
        "%llu responses\n",
        static_cast<unsigned long long>(sink.iq_packets),
        static_cast<unsigned long long>(sink.seq_gaps),
        static_cast<unsigned long long>(sink.fc_acks),
        static_cast<unsigned long long>(sink.ack_mismatches),
        static_cast<unsigned long long>(sink.responses));
    return rx.frames > 0 && tx.frames > 0 && sink.sample_bytes == tx.frames * 8;
}

}  // namespace demo
