// The channel cores' real-time-control slave on B:6000.
#include <gtest/gtest.h>

#include "board_fixture.h"

using namespace boardsim;
using namespace boardsim_test;
using std::chrono::milliseconds;

namespace {

constexpr uint8_t kArea = 31;

TEST(BoardRtc, WriteRequestExampleGetsItsAcknowledgement) {
    BoardFixture f(kArea, 1);
    // Written out as raw bytes, not through rtc_packet(), so the wire layout is checked
    // independently of that helper. The acknowledgement differs in its first byte, 0x11 for 0x10,
    // and has the two ids swapped.
    f.to_rtc(
        hex("10 02 00 14 BA D0 AC E0 00 05 01 00 00 00 00 00 00 01 40 11 00 00 00 02"
            "00 00 00 00 00 00 00 00"));
    sockaddr_in from{};
    const auto ack = f.rtc.recv(milliseconds(2000), &from);
    ASSERT_TRUE(ack);
    EXPECT_EQ(to_hex(*ack), to_hex(hex("11 02 00 14 AC E0 BA D0 00 05 01 00 00000000 00 01 40 11"
                                       "00000002 0000000000000000")));
    EXPECT_EQ(addr_of(from), f.config.board_addr);
    EXPECT_EQ(port_of(from), 6000);
    // The address is the 20 bits 00 01 4 in the request, followed by a status nibble: 0x14.
    EXPECT_EQ(f.board.core(0).peek(0x14), 2u);
}

TEST(BoardRtc, AcknowledgementDataFollowsTheOpcode) {
    BoardFixture f(kArea, 2);
    ChannelCore &core = f.board.core(0);
    // A write hook that changes the stored value shows what write-read answers.
    core.set_write_hook(0x230, [&core](uint32_t a, uint32_t v) { core.poke(a, v + 1); });
    core.poke(0x100, 0x55);
    struct Case {
        const char *name;
        uint8_t opcode;
        uint32_t addr;
        uint32_t data;
        uint32_t acked;
        uint32_t stored_after;
    };
    // A write and the opcodes that do nothing echo the request's data; a read and a write-read
    // answer with the stored value. Opcodes 0 and 9 must leave the 0x55 at 0x100 alone, which is
    // why they share the address with the read.
    const Case cases[] = {
        {"write", 1, 0x030, 0xABCD, 0xABCD, 0xABCD},
        {"read", 2, 0x100, 0x1111, 0x55, 0x55},
        {"write-read", 3, 0x230, 7, 8, 8},
        {"opcode 0", 0, 0x100, 0x2222, 0x2222, 0x55},
        {"unknown opcode", 9, 0x100, 0x3333, 0x3333, 0x55},
    };
    uint16_t seq = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtcFields r;
        r.seqnum = seq;
        r.opcode = c.opcode;
        r.addr = c.addr;
        r.data = c.data;
        f.to_rtc(rtc_packet(r));
        const auto ack = f.rtc.recv();
        ASSERT_TRUE(ack);
        ASSERT_EQ(ack->size(), 32u);
        // The expected answer is the request with the ids turned round and the acknowledged data
        // put in; everything else, sequence number included, must come back unchanged.
        RtcFields want = r;
        want.c_ack = true;
        want.dstid = 0xACE0;
        want.srcid = 0xBAD0;
        want.data = c.acked;
        EXPECT_EQ(to_hex(*ack), to_hex(rtc_packet(want)));
        EXPECT_EQ(core.peek(c.addr), c.stored_after);
        ++seq;
    }
}

TEST(BoardRtc, TimedRequestEchoesTimeValueAndStatusIsConfigurable) {
    BoardFixture f(kArea, 3);
    // The core puts this status into its acknowledgements, although the request itself carries
    // none.
    f.board.core(0).set_ack_status(3);
    RtcFields r;
    r.timed = true;
    r.time = 0x1122334455667788ull;
    r.seqnum = 0xFFFF;
    r.addr = 0xFFFFF;  // all 20 address bits survive
    r.opcode = 1;
    r.data = 9;
    f.to_rtc(rtc_packet(r));
    const auto ack = f.rtc.recv();
    ASSERT_TRUE(ack);
    RtcFields want = r;
    want.c_ack = true;
    want.dstid = 0xACE0;
    want.srcid = 0xBAD0;
    want.status = 3;
    EXPECT_EQ(to_hex(*ack), to_hex(rtc_packet(want)));
    // An untimed packet has 20 in this length byte; the 8 bytes of the time value make it 28.
    EXPECT_EQ((*ack)[3], 28);
}

TEST(BoardRtc, RequestsThatGetNoAcknowledgement) {
    BoardFixture f(kArea, 4);
    RtcFields no_ack;
    // With this value the host asks for no acknowledgement, but the write must still be carried
    // out.
    no_ack.ack_plc = 1;
    no_ack.addr = 0x44;
    no_ack.data = 5;
    RtcFields unknown_core;
    unknown_core.dstid = 0xBAD1;  // one channel only
    unknown_core.addr = 0x48;
    f.to_rtc(rtc_packet(no_ack));
    f.to_rtc(rtc_packet(unknown_core));
    Bytes truncated = rtc_packet(RtcFields{});
    // One byte short of the 24-byte fixed layout, the longest size that still has to be refused.
    truncated.resize(23);
    f.to_rtc(truncated);
    // The truncated request was sent last, so once it is counted the two before it have been
    // handled as well. Only then does silence on the socket prove anything.
    ASSERT_TRUE(eventually([&] { return f.board.endpoint_stats().rtc_malformed == 1; }));
    EXPECT_FALSE(f.rtc.recv(milliseconds(100)));
    EXPECT_EQ(f.board.core(0).peek(0x44), 5u);  // applied all the same
    const auto s = f.board.endpoint_stats();
    EXPECT_EQ(s.rtc_unknown_core, 1u);
    EXPECT_EQ(s.rtc_malformed, 1u);
    // Only the write without acknowledgement counts as a request; the other two have counters of
    // their own.
    EXPECT_EQ(s.rtc_requests, 1u);
}

TEST(BoardRtc, EachChannelHasItsOwnCore) {
    BoardFixture f(kArea, 5, [](BoardConfig &c) { c.channels = 3; });
    for (uint16_t i = 0; i < 3; ++i) {
        RtcFields r;
        r.dstid = static_cast<uint16_t>(0xBAD0 + i);
        r.srcid = static_cast<uint16_t>(0xACE0 + i);
        r.seqnum = i;
        r.addr = 0x214;
        r.data = 100u + i;
        f.to_rtc(rtc_packet(r));
        const auto ack = f.rtc.recv();
        ASSERT_TRUE(ack);
        // In the answer the host's id comes first, so a core answering for the wrong channel would
        // show here.
        EXPECT_EQ(get_be16(*ack, 4), 0xACE0 + i);
        EXPECT_EQ(get_be16(*ack, 6), 0xBAD0 + i);
    }
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(f.board.core(i).peek(0x214), 100u + i);
        const auto log = f.board.core(i).access_log();
        // Exactly one entry shows that no request reached a neighbouring core. The peek() just
        // before is not logged.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].seqnum, i);
        EXPECT_EQ(log[0].opcode, 1);
    }
    EXPECT_THROW(f.board.core(3), std::out_of_range);
}

TEST(BoardRtc, ReadHookAnswersAndMayCallBackIntoTheBoard) {
    BoardFixture f(kArea, 6);
    Board &board = f.board;
    // The hook reads a bus register while the core is answering a request; it would hang if the
    // board held a lock that peek() also needs.
    board.core(0).set_read_hook(0x30, [&board](uint32_t, uint32_t stored) {
        return stored ^ board.bus().peek(kRegScratch);
    });
    board.bus().poke(kRegScratch, 0xF0);
    board.core(0).poke(0x30, 0x0F);
    RtcFields r;
    r.opcode = 2;
    r.addr = 0x30;
    f.to_rtc(rtc_packet(r));
    const auto ack = f.rtc.recv();
    ASSERT_TRUE(ack);
    // 0x0F from the core XOR 0xF0 from the bus gives 0xFF, so both values took part in the answer.
    EXPECT_EQ(get_be32(*ack, 20), 0xFFu);
}

TEST(BoardRtc, HostFlowControlResponseIsRecordedForTheRxStream) {
    BoardFixture f(kArea, 7);
    // Read from offset 8: sequence 7, packet count 3, byte count 0x1000. No answer is awaited, so
    // the test polls the statistics until the response has been recorded.
    f.to_rtc(hex("10 40 00 0C BA D0 AC E0 00 07 00 03 00 00 10 00"));
    ASSERT_TRUE(eventually([&] { return f.board.rx_source(0).stats().host_responses == 1; }));
    const auto s = f.board.rx_source(0).stats();
    EXPECT_EQ(s.last_response_seq, 7);
    EXPECT_EQ(s.last_response_pkt_cnt, 3);
    EXPECT_EQ(s.last_response_byt_cnt, 0x1000u);
}

}  // namespace
