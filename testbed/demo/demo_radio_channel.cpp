// Demo steps: channel 0's stream core set up by the driver, a short RX capture started through
// the radio registers, and a board error report landing in the channel's overrun counter.
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "demo_board_access.h"
#include "demo_console.h"
#include "demo_runtime_steps.h"
#include "radio_cores.h"

namespace demo {

namespace {

// The packet count follows from the two constants: 2044 / 1022 = 2.
constexpr uint64_t kCaptureWords = 2044;  // two full packets
constexpr uint32_t kWordsPerPacket = 1022;
constexpr uint8_t kRxOverrun = 2;

std::unique_ptr<boardsim::RadioCores> the_cores;

}  // namespace

bool set_up_radio_channel(Context &ctx) {
    the_cores = std::make_unique<boardsim::RadioCores>(board());
    board().core(0).clear_log();
    ecpri_setting_init(ctx.drv);
    const auto writes = board().core(0).access_log().size();
    say("  channel 0's core took %zu register writes\n", writes);
    return writes > 0;
}

void detach_radio_channel(Context &) {
    the_cores.reset();
}

bool capture_radio_channel(Context &ctx) {
    channel_st *ch = &ctx.drv->block_node.channel[0];
    ecradio_init_radio_rx_timed(ch, 0, kCaptureWords, kWordsPerPacket, 0);
    std::vector<int16_t> samples(kCaptureWords * 4);
    void *bufs[2] = {samples.data(), nullptr};
    pkt_info_st info{};
    const int64_t got =
        rx_streamer(ch, bufs, static_cast<uint32_t>(samples.size() * 2), &info, 0, 1000, SC16X1);
    say("  captured %lld bytes; first frames:", static_cast<long long>(got));
    for (int k = 0; k < 3; ++k) {
        say(" (%d, %d, %d, %d)", samples[4 * k], samples[4 * k + 1], samples[4 * k + 2],
            samples[4 * k + 3]);
    }
    say("; last packet %s\n", info.eob ? "ends the burst" : "runs on");
    return got == static_cast<int64_t>(samples.size() * 2);
}

bool radio_error_report(Context &ctx) {
    channel_st *ch = &ctx.drv->block_node.channel[0];
    const uint16_t seq = the_cores->report_rx(0, kRxOverrun);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int64_t overruns = 0;
    while (std::chrono::steady_clock::now() < deadline &&
           (overruns = __atomic_load_n(&ch->rx_channel.overflow_count, __ATOMIC_RELAXED)) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    say("  board sent an RX overrun report (sequence number %u); overflow_count is %lld\n", seq,
        static_cast<long long>(overruns));
    return overruns == 1;
}

}  // namespace demo
