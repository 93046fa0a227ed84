// Samples of every conversion mode go to the simulated board and come back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "stream_rig.h"

namespace {

using st::Bytes;
using namespace std::chrono_literals;

constexpr uint8_t kArea = 53;
constexpr uint32_t kPacketBytes = 2 * 8176 + 800;  // two full packets and a short one

TEST(RoundTrip, EveryModeCarriesItsSamplesBitExactlyBothWays) {
    uint8_t index = 1;
    for (const st::ModeInfo &m : st::all_modes()) {
        SCOPED_TRACE(m.name);
        st::Rig rig(kArea, index++);
        boardsim::TxSinkSettings sink;
        sink.policy = boardsim::ResponsePolicy::Immediate;
        sink.keep_sample_bytes = kPacketBytes;
        rig.board().tx_sink(0).configure(sink);

        std::vector<Bytes> caller = m.make_caller(kPacketBytes);
        const uint32_t length = m.caller_bytes(kPacketBytes);
        ASSERT_EQ(caller[0].size(), length);
        st::CallerBuffers out(caller);
        pkt_info_st info{};
        info.eob = 1;
        info.data_bytes = 8176;
        ASSERT_EQ(tx_streamer(&rig.ch(), out.get(), length, info, 0, m.mode), length);
        ASSERT_TRUE(rig.board().tx_sink(0).wait_until(
            [](const boardsim::TxSinkStats &s) { return s.sample_bytes >= kPacketBytes; }, 5000ms));
        const Bytes wire = rig.board().tx_sink(0).samples();
        ASSERT_EQ(wire, m.to_wire(caller));

        // The board sends the same wire samples back as its RX stream.
        for (uint32_t at = 0, seq = 0; at < wire.size(); at += 8176, ++seq) {
            const uint32_t n = std::min<uint32_t>(8176, static_cast<uint32_t>(wire.size()) - at);
            rig.send_iq(static_cast<uint16_t>(seq), Bytes(wire.begin() + at, wire.begin() + at + n),
                        at + n == wire.size(), at);
        }
        std::vector<Bytes> back(caller.size(), Bytes(length, 0));
        st::CallerBuffers in(back);
        pkt_info_st got{};
        ASSERT_EQ(rx_streamer(&rig.ch(), in.get(), length, &got, 0, 2000, m.mode), length);
        EXPECT_EQ(back, caller);
        EXPECT_EQ(got.eob, 1);
        EXPECT_EQ(got.has_ts, 1);
        EXPECT_EQ(got.time_stamp, 0u);
    }
}

// FC32X1 takes one float pair per 16-bit packet sample: a call of an odd caller length still
// ends, and what it sends is converted samples followed by zeros, never stale memory.
TEST(RoundTrip, SingleBufferFloatModeAlwaysMakesProgress) {
    st::Rig rig(kArea, 20);
    boardsim::TxSinkSettings sink;
    sink.policy = boardsim::ResponsePolicy::Immediate;
    sink.keep_sample_bytes = 64;
    rig.board().tx_sink(0).configure(sink);
    std::vector<Bytes> caller = {Bytes(41, 0)};
    const float one_half = 0.5f;
    std::memcpy(caller[0].data(), &one_half, 4);
    st::CallerBuffers out(caller);
    pkt_info_st info{};
    info.data_bytes = 8176;
    const int64_t sent = tx_streamer(&rig.ch(), out.get(), 41, info, 0, FC32X1);
    EXPECT_EQ(sent, 40);
    ASSERT_TRUE(rig.board().tx_sink(0).wait_until(
        [](const boardsim::TxSinkStats &s) { return s.iq_packets >= 1; }, 5000ms));
    const Bytes wire = rig.board().tx_sink(0).samples();
    ASSERT_EQ(wire.size(), 20u);
    EXPECT_EQ(wire[0], 0x40);  // 0.5 * 32768 = 0x4000, big-endian
    EXPECT_EQ(wire[1], 0x00);
    EXPECT_TRUE(std::all_of(wire.begin() + 2, wire.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
