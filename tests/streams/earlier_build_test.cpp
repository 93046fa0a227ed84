// The SDR call library's earlier build of the streamers: the send streamer's credit wait is
// bounded by the caller's time-out, and the receive side reads batches of datagrams.
#include <gtest/gtest.h>

#include <chrono>
#include <time.h>

#include "stream_rig.h"

namespace {

using st::Bytes;
using namespace std::chrono_literals;

constexpr uint8_t kArea = 54;

TEST(EarlierBuild, TheCreditWaitLastsTheCallersTimeOut) {
    st::Rig rig(kArea, 1);
    boardsim::TxSinkSettings s;
    s.policy = boardsim::ResponsePolicy::None;
    rig.board().tx_sink(0).configure(s);
    Bytes samples(8176, 1);
    void *bufs[2] = {samples.data(), nullptr};
    pkt_info_st info{};
    info.data_bytes = 8176;
    // The window lets 16 packets out at once.
    for (int k = 0; k < 16; ++k) {
        ASSERT_EQ(tx_streamer(&rig.ch(), bufs, 8176, info, 5000, RAW8X1), 8176);
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(tx_streamer(&rig.ch(), bufs, 8176, info, 60, RAW8X1), 8176);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
}

TEST(EarlierBuild, ReceivesBatchesOfDatagrams) {
    st::Rig rig(kArea, 2);
    boardsim::RxSourceConfig cfg;
    cfg.frames_per_packet = 100;
    cfg.total_frames = 1000;
    rig.board().rx_source(0).start(cfg);
    ASSERT_TRUE(rig.board().rx_source(0).wait_done(2000ms));
    Bytes buf(8000);
    void *bufs[2] = {buf.data(), nullptr};
    pkt_info_st info{};
    ASSERT_EQ(rx_streamer(&rig.ch(), bufs, 8000, &info, 0, 2000, RAW8X1), 8000);
    EXPECT_EQ(buf, st::ramp_bytes(0, 1000));
    EXPECT_EQ(info.eob, 1);
}

}  // namespace
