// The register and streaming roads through the shipped library against the simulated board:
// real-time-control master and slave, Etherbone, and IQ samples both ways.
#include <gtest/gtest.h>

#include <chrono>

#include "board_rig.h"
#include "stream_rig.h"

namespace {

using namespace std::chrono_literals;
using st::Bytes;

// Kept apart from the SHIPPED_AREA and SHIPPED_AREA + 1 of the other two suites, since the area
// helps to pick the loopback addresses of a rig.
constexpr uint8_t kArea = SHIPPED_AREA + 2;
constexpr uint32_t kFullPacket = 8176;

TEST(ShippedScenarios, RegisterAccessesReachTheBoardAndItsReportsReachTheHost) {
    rt::Rig rig(kArea, 1);
    channel_st *ch = rig.channel();
    boardsim::ChannelCore &core = rig.board().core(0);

    rtc_reg_st w{};
    w.dstid = ch->tx_channel.next_dst_id;
    w.addr = 0x218;
    w.data = 0xCAFE;
    // The first exchange after a start may miss its 10 ms while the workers come up.
    rtc_reg_st probe = w;
    // The warm-up reads go to another register, so the retries leave 0x218 to the write checked
    // below.
    probe.addr = 0x21C;
    ASSERT_TRUE(rt::eventually([&] { return rtc_master_reg_read(ch, &probe).status == 0; }));
    EXPECT_EQ(rtc_master_reg_write(ch, &w).status, 0);
    EXPECT_EQ(core.peek(0x218), 0xCAFEu);
    // Set on the board's side: `r` starts as a copy of `w` with data 0xCAFE, so reading 0x1234
    // shows that the value came from the board.
    core.poke(0x214, 0x1234);
    rtc_reg_st r = w;
    r.addr = 0x214;
    const rtc_reg_st got = rtc_master_reg_read(ch, &r);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.data, 0x1234u);

    etherbone_writel(&rig.drv()->ctr_xports, boardsim::kRegScratch, 0x55AA);
    EXPECT_EQ(etherbone_readl(&rig.drv()->ctr_xports, boardsim::kRegScratch), 0x55AAu);

    rtc_reg_st entry{};
    entry.addr = boardsim::kTxReportAddr;
    // The entry goes in before the report is sent, since the blocking read further down looks for
    // this address in the slave's database.
    ASSERT_EQ(rtc_slave_add_dbreg(ch, entry), 0);
    boardsim::ReportRequest report;
    report.data = 0x21;
    rig.board().reports().send(report);
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    rtc_reg_st seen{};
    seen.addr = boardsim::kTxReportAddr;
    EXPECT_EQ(rtc_slave_read_dbreg_blk(ch, &seen, 1, deadline), 0);
    EXPECT_EQ(seen.data, 0x21u);
    EXPECT_TRUE(rig.board().reports().wait_acks(1, 5000ms));
}

TEST(ShippedScenarios, SamplesGoToTheBoardAndComeBackUnchanged) {
    st::Rig rig(kArea, 2);
    boardsim::TxSinkSettings sink;
    sink.policy = boardsim::ResponsePolicy::Immediate;
    // Two packets of 8176 bytes, 16352 in all, so the sink keeps the whole transfer for the
    // comparison with `wire`.
    sink.keep_sample_bytes = 2 * kFullPacket;
    rig.board().tx_sink(0).configure(sink);

    const Bytes wire = st::ramp_bytes(0, 2 * kFullPacket / 8);
    std::vector<Bytes> out = {wire};
    st::CallerBuffers out_ptrs(out);
    pkt_info_st info{};
    info.eob = 1;
    info.data_bytes = kFullPacket;
    ASSERT_EQ(tx_streamer(&rig.ch(), out_ptrs.get(), wire.size(), info, 0, RAW8X1),
              static_cast<int64_t>(wire.size()));
    // The return value of tx_streamer doesn't show that the board has the samples yet, so the
    // comparison waits for the sink's own count.
    ASSERT_TRUE(rig.board().tx_sink(0).wait_until(
        [&](const boardsim::TxSinkStats &s) { return s.sample_bytes >= wire.size(); }, 5000ms));
    EXPECT_EQ(rig.board().tx_sink(0).samples(), wire);

    boardsim::RxSourceConfig stream;
    // 16352 / 8 = 2044 frames, as many as were sent. Their content is left to the source's
    // default, which has to be the same ramp as `wire`.
    stream.total_frames = 2 * kFullPacket / 8;
    rig.board().rx_source(0).start(stream);
    std::vector<Bytes> in = {Bytes(wire.size(), 0)};
    st::CallerBuffers in_ptrs(in);
    pkt_info_st got{};
    ASSERT_EQ(rx_streamer(&rig.ch(), in_ptrs.get(), wire.size(), &got, 0, 2000, RAW8X1),
              static_cast<int64_t>(wire.size()));
    EXPECT_EQ(in[0], wire);
    EXPECT_EQ(got.has_ts, 1);
}

}  // namespace
