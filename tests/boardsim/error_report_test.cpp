// The board's own real-time-control writes (error reports) and the host's acknowledgements.
#include <gtest/gtest.h>

#include "board_fixture.h"

using namespace boardsim;
using namespace boardsim_test;
using std::chrono::milliseconds;

namespace {

// Tests in this file share the area and differ in index, which keeps their boards on separate
// loopback pairs.
constexpr uint8_t kArea = 32;

TEST(BoardReports, TxReportExampleBytes) {
    BoardFixture f(kArea, 1);
    ReportRequest r;
    r.addr = kTxReportAddr;
    r.data = 0x12;
    r.seqnum = 7;
    // A sequence number given in the request is used as it is and returned.
    EXPECT_EQ(f.board.reports().send(r), 7);
    const auto got = f.rtc.recv();
    ASSERT_TRUE(got);
    // 24 bytes of packet, whose length field 0x14 counts all but the first four, then zeros up to
    // 32.
    EXPECT_EQ(to_hex(*got), to_hex(hex("10 02 00 14 AC E0 BA D0 00 07 01 00 00000000 B2 7E C0 11"
                                       "00000012 0000000000000000")));
}

TEST(BoardReports, AddressesAndDataOfEachReportKind) {
    // With two channels, channel 1 is valid below and channel 2 is the first one out of range.
    BoardFixture f(kArea, 2, [](BoardConfig &c) { c.channels = 2; });
    ErrorReporter &rep = f.board.reports();
    struct Case {
        const char *name;
        std::function<uint16_t()> send;
        const char *addr_bytes;  // bytes e+8 .. e+10
        uint32_t data;
        uint16_t dstid;
        uint16_t srcid;
    };
    // The optional third argument of send_tx lands above the low byte, so 1 and 0x12 give 0x1201.
    // Channel 1 raises both ids by one.
    const Case cases[] = {
        {"rx overrun", [&] { return rep.send_rx(0, 2); }, "A3 1D 30", 2, 0xACE0, 0xBAD0},
        {"tx underrun", [&] { return rep.send_tx(0, 1, 0x12); }, "B2 7E C0", 0x1201, 0xACE0,
         0xBAD0},
        {"core kind 0", [&] { return rep.send_core_error(0, 0, 5); }, "FB D1 70", 5, 0xACE0,
         0xBAD0},
        {"core kind 4 ch 1", [&] { return rep.send_core_error(1, 4, 6); }, "FB D1 B0", 6, 0xACE1,
         0xBAD1},
    };
    // One counter runs across the report kinds, so the four sends must return 0 to 3.
    uint16_t expected_seq = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.send(), expected_seq);
        const auto got = f.rtc.recv();
        ASSERT_TRUE(got);
        ASSERT_EQ(got->size(), 32u);
        EXPECT_EQ(get_be16(*got, 4), c.dstid);
        EXPECT_EQ(get_be16(*got, 6), c.srcid);
        EXPECT_EQ(get_be16(*got, 8), expected_seq);
        EXPECT_EQ(to_hex(Bytes(got->begin() + 16, got->begin() + 19)), c.addr_bytes);
        EXPECT_EQ((*got)[19], 0x11);
        EXPECT_EQ(get_be32(*got, 20), c.data);
        ++expected_seq;
    }
    // Kind 4 was accepted above; kind 5 is refused.
    EXPECT_THROW(rep.send_core_error(0, 5, 0), std::out_of_range);
    EXPECT_THROW(rep.send_tx(2, 1), std::out_of_range);
}

TEST(BoardReports, HostAcknowledgementsAreRecordedAgainstWhatWasSent) {
    BoardFixture f(kArea, 3);
    ErrorReporter &rep = f.board.reports();
    const uint16_t wanted = rep.send_tx(0, 1);
    ReportRequest quiet;
    // ack_plc 1 asks for no acknowledgement, so one that arrives anyway must be recorded as not
    // expected.
    quiet.ack_plc = 1;
    quiet.timed = true;
    quiet.time = 0x100000000ull;
    const uint16_t unwanted = rep.send(quiet);
    // Takes the first report off the socket, so that the next receive yields the timed one.
    ASSERT_TRUE(f.rtc.recv());
    const auto timed = f.rtc.recv();
    ASSERT_TRUE(timed);
    // The timed flag 0x80 joined with message type 2; the time raises the length from 20 to 28.
    EXPECT_EQ((*timed)[1], 0x82);
    EXPECT_EQ((*timed)[3], 28);
    EXPECT_EQ((*timed)[19], 0x10);  // ack_plc 1 in bits 7-4 of byte e+3

    // The host's acknowledgements: ids swapped, same sequence number, its own status.
    RtcFields ack;
    ack.c_ack = true;
    ack.dstid = 0xBAD0;
    ack.srcid = 0xACE0;
    ack.addr = kTxReportAddr;
    ack.data = 1;
    ack.seqnum = wanted;
    f.to_rtc(rtc_packet(ack));
    ack.seqnum = unwanted;
    ack.status = 2;
    f.to_rtc(rtc_packet(ack));
    ack.seqnum = 999;  // never sent
    f.to_rtc(rtc_packet(ack));
    // The board handles the packets on its own time, so wait for all three before indexing the
    // list. They left one socket in order, which fixes their positions.
    ASSERT_TRUE(rep.wait_acks(3, milliseconds(5000)));
    const auto acks = rep.acks();
    EXPECT_TRUE(acks[0].expected);
    EXPECT_EQ(acks[0].seqnum, wanted);
    EXPECT_EQ(acks[0].dstid, 0xBAD0);
    EXPECT_EQ(acks[0].addr, kTxReportAddr);
    EXPECT_FALSE(acks[1].expected);
    EXPECT_EQ(acks[1].status, 2);
    EXPECT_FALSE(acks[2].expected);
    ASSERT_TRUE(rep.ack_for(wanted));
    EXPECT_FALSE(rep.ack_for(12345));
    // Unexpected acknowledgements are counted too.
    EXPECT_EQ(f.board.endpoint_stats().report_acks, 3u);
    rep.clear();
    EXPECT_TRUE(rep.acks().empty());
}

}  // namespace
