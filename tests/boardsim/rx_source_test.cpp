// The RX source: IQ packets from the board's IQ port to the host.
#include <gtest/gtest.h>

#include "board_fixture.h"

using namespace boardsim;
using namespace boardsim_test;
using std::chrono::milliseconds;

namespace {

// Each test pairs this number with a second one of its own, 1 to 7, when it builds its fixture; a
// new test takes the next free number.
constexpr uint8_t kArea = 34;

// The ramp as documented: frame n is 2n, 2n + 1, ~2n, ~(2n + 1), 16 bits each, big-endian.
Bytes ramp(uint64_t first, uint64_t frames) {
    Bytes b;
    for (uint64_t n = first; n < first + frames; ++n) {
        // The cast keeps the low 16 bits, so the ramp wraps by itself: n = 32768 gives 65536,
        // which becomes 0 again.
        const auto a = static_cast<uint16_t>(2 * n);
        const auto c = static_cast<uint16_t>(2 * n + 1);
        b = cat(cat(b, be16(a)), be16(c));
        // ~ promotes its operand to int and yields a negative number, so the result is cut back to
        // 16 bits. Frame 1 becomes 00 02 00 03 FF FD FF FC, 8 bytes.
        b = cat(cat(b, be16(static_cast<uint16_t>(~a))), be16(static_cast<uint16_t>(~c)));
    }
    return b;
}

// One IQ packet taken apart by parse(). time is 0 when timed is false, so a test that cares has to
// look at both.
struct Packet {
    bool eob;
    bool timed;
    uint16_t pcid;
    uint16_t seqid;
    uint64_t time;
    Bytes samples;
};

Packet parse(const Bytes &b) {
    Packet p{};
    EXPECT_GE(b.size(), 8u);
    // Bit 0 of the first byte is the end-of-burst mark and bit 7 of the second says that a
    // timestamp follows. Both are masked out here, so the remaining bits must match exactly.
    EXPECT_EQ(b[0] & 0xFE, 0x10);
    EXPECT_EQ(b[1] & 0x7F, 0x00);
    p.eob = b[0] & 1;
    p.timed = b[1] & 0x80;
    // The samples start after 8 header bytes, or after 16 when the 8-byte timestamp is present.
    const size_t e = p.timed ? 16 : 8;
    // payload_length leaves out the first four bytes: a datagram of 8,192 bytes carries 8,188, or
    // 0x1FFC.
    EXPECT_EQ(get_be16(b, 2) + 4u, b.size()) << "payload_length";
    p.pcid = get_be16(b, 4);
    p.seqid = get_be16(b, 6);
    // The upper half is widened to 64 bits before the shift, because shifting a 32-bit value by 32
    // is undefined.
    p.time = p.timed ? uint64_t{get_be32(b, 8)} << 32 | get_be32(b, 12) : 0;
    p.samples.assign(b.begin() + static_cast<std::ptrdiff_t>(e), b.end());
    return p;
}

// Parses up to n packets and stops at the first receive that yields nothing. The result can
// therefore be shorter than n, and callers check its size before they index it.
std::vector<Packet> receive(const HostPeer &peer, size_t n) {
    std::vector<Packet> out;
    for (size_t i = 0; i < n; ++i) {
        const auto b = peer.recv();
        if (!b) {
            break;
        }
        out.push_back(parse(*b));
    }
    return out;
}

TEST(BoardRxSource, TimedFullPacketsCarryTheRamp) {
    BoardFixture f(kArea, 1);
    RxSourceConfig c;
    // Three full packets: 1,022 frames of 8 bytes plus the 16-byte header make 8,192 bytes.
    c.total_frames = 3 * 1022;
    // Each byte of the start time is different, so a swapped byte order shows up in the header
    // comparison below.
    c.start_time = 0x0102030405060708ull;
    f.board.rx_source(0).start(c);
    sockaddr_in from{};
    const auto first = f.iq.recv(milliseconds(2000), &from);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 8192u);
    EXPECT_EQ(to_hex(Bytes(first->begin(), first->begin() + 16)),
              "10 80 1F FC AC E0 00 00 01 02 03 04 05 06 07 08");
    EXPECT_EQ(port_of(from), 6004);
    EXPECT_EQ(addr_of(from), f.config.board_addr);
    auto rest = receive(f.iq, 2);
    ASSERT_EQ(rest.size(), 2u);
    // The first packet was received on its own to check its raw bytes and its sender; putting it
    // back in front lets the loop check the three as one stream.
    rest.insert(rest.begin(), parse(*first));
    for (uint16_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rest[k].seqid, k);
        EXPECT_EQ(rest[k].pcid, 0xACE0);
        // Time counts frames, so packet k starts k * 1022 after the start time: 0, 1022 and 2044.
        EXPECT_EQ(rest[k].time, c.start_time + k * 1022u);
        EXPECT_EQ(rest[k].eob, k == 2);
        EXPECT_EQ(rest[k].samples, ramp(k * 1022u, 1022));
    }
    // The last packet can reach the host before the source has finished, so the final counts are
    // read only after it reports that it is done.
    EXPECT_TRUE(f.board.rx_source(0).wait_done(milliseconds(5000)));
    const auto st = f.board.rx_source(0).stats();
    EXPECT_EQ(st.packets, 3u);
    EXPECT_EQ(st.frames, 3u * 1022);
    EXPECT_EQ(st.bursts, 1u);
}

TEST(BoardRxSource, UntimedPacketsAndSequenceWrap) {
    BoardFixture f(kArea, 2);
    RxSourceConfig c;
    c.timed = false;
    // Starting two below the 16-bit limit makes the four packets carry 65534, 65535, 0 and 1,
    // which leaves 2 as the next number.
    c.first_seqid = 65534;
    c.total_frames = 4 * 1022;
    f.board.rx_source(0).start(c);
    const auto first = f.iq.recv();
    ASSERT_TRUE(first);
    // Without a timestamp the header is 8 bytes: 8 + 8176 = 8184, and payload_length is 8180, or
    // 0x1FF4.
    EXPECT_EQ(first->size(), 8184u);
    EXPECT_EQ(to_hex(Bytes(first->begin(), first->begin() + 8)), "10 00 1F F4 AC E0 FF FE");
    const auto rest = receive(f.iq, 3);
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0].seqid, 65535);
    EXPECT_EQ(rest[1].seqid, 0);
    EXPECT_EQ(rest[2].seqid, 1);
    EXPECT_EQ(rest[2].samples, ramp(3 * 1022, 1022));
    ASSERT_TRUE(f.board.rx_source(0).wait_done(milliseconds(5000)));
    EXPECT_EQ(f.board.rx_source(0).stats().next_seqid, 2);
}

TEST(BoardRxSource, BurstsEndOnTheirBoundaries) {
    BoardFixture f(kArea, 3);
    RxSourceConfig c;
    c.frames_per_packet = 1000;
    c.frames_per_burst = 1500;
    c.total_frames = 4000;
    c.burst_gap_us = 1000;
    c.start_time = 10;
    f.board.rx_source(0).start(c);
    const auto got = receive(f.iq, 5);
    ASSERT_EQ(got.size(), 5u);
    struct Want {
        size_t frames;
        bool eob;
        uint64_t first_frame;
    };
    // 4,000 frames: two bursts of 1,500 and the stream's last 1,000 frames, marked as its end.
    const Want want[] = {{1000, false, 0},
                         {500, true, 1000},
                         {1000, false, 1500},
                         {500, true, 2500},
                         {1000, true, 3000}};
    for (size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[k].samples.size(), want[k].frames * 8);
        EXPECT_EQ(got[k].eob, want[k].eob);
        EXPECT_EQ(got[k].time, 10 + want[k].first_frame);
        EXPECT_EQ(got[k].samples, ramp(want[k].first_frame, want[k].frames));
    }
    // The source counts a burst after its last packet is sent: wait until it is done.
    ASSERT_TRUE(f.board.rx_source(0).wait_done(milliseconds(5000)));
    EXPECT_EQ(f.board.rx_source(0).stats().bursts, 3u);
}

TEST(BoardRxSource, RampRepeatsAfterItsPeriod) {
    const RampFrame a = ramp_frame(0);
    EXPECT_EQ(a.i0, 0);
    EXPECT_EQ(a.q0, 1);
    EXPECT_EQ(a.i1, 0xFFFF);
    EXPECT_EQ(a.q1, 0xFFFE);
    // 2 * 32773 = 65546, which is 10 in 16 bits, the same as 2 * 5.
    const RampFrame b = ramp_frame(32768 + 5);
    const RampFrame c = ramp_frame(5);
    EXPECT_EQ(b.i0, c.i0);
    EXPECT_EQ(b.q1, c.q1);
    // Packets across the period still carry the ramp.
    BoardFixture f(kArea, 4);
    RxSourceConfig cfg;
    // The fifth packet covers frames 32000 to 39999, so the wrap at 32768 falls inside it, 768
    // frames in.
    cfg.frames_per_packet = 8000;
    cfg.total_frames = 40000;
    f.board.rx_source(0).start(cfg);
    const auto got = receive(f.iq, 5);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[4].samples, ramp(32000, 8000));
}

TEST(BoardRxSource, OtherIdAndPortAndEndlessStop) {
    BoardFixture f(kArea, 5);
    RxSource &src = f.board.rx_source(0);
    RxSourceConfig c;
    c.pcid = 0xACE1;
    // The packets go to the port that the fixture's rtc peer listens on, so they are received
    // there instead of on iq.
    c.dest_port = 6000;
    c.frames_per_packet = 10;
    c.frames_per_second = 10000;  // a thousand packets a second, without end
    src.start(c);
    const auto got = receive(f.rtc, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].pcid, 0xACE1);
    EXPECT_TRUE(src.stats().running);
    // With no total_frames set the stream does not finish, so this wait has to time out.
    EXPECT_FALSE(src.wait_done(milliseconds(20)));
    src.stop();
    EXPECT_FALSE(src.stats().running);
    // Packets sent before the stop may still be queued at the host. They are drained first; after
    // that, 100 ms of silence shows the stop, since a running source would send about a hundred
    // packets in that time.
    f.rtc.recv_all(milliseconds(50));
    EXPECT_FALSE(f.rtc.recv(milliseconds(100)));
}

TEST(BoardRxSource, BadConfigurationsAreRefused) {
    BoardFixture f(kArea, 6);
    RxSourceConfig zero;
    zero.frames_per_packet = 0;
    RxSourceConfig huge;
    // 8187 * 8 + 16 = 65512 bytes, over the 65507 that a UDP datagram can carry over IPv4; 8186
    // frames would give 65504.
    huge.frames_per_packet = 8187;  // would not fit a datagram
    RxSourceConfig no_batch;
    no_batch.batch = 0;
    for (const auto &c : {zero, huge, no_batch}) {
        EXPECT_THROW(f.board.rx_source(0).start(c), std::invalid_argument);
    }
    EXPECT_FALSE(f.board.rx_source(0).stats().running);
}

TEST(BoardRxSource, HostRadioCommandsStartAndStopTheStream) {
    BoardFixture f(kArea, 7);
    RxSourceConfig base;
    // The base configuration supplies what the radio registers do not set, here the pace.
    base.frames_per_second = 100000;
    f.board.rx_source(0).follow_radio_commands(true, base);
    uint16_t seq = 0;
    const auto write = [&](uint32_t addr, uint32_t data) {
        RtcFields w;
        w.seqnum = seq++;
        w.addr = addr;
        w.data = data;
        f.to_rtc(rtc_packet(w));
        // Taking the acknowledgement after each write keeps the writes in step with the board. A
        // failed ASSERT inside the lambda leaves only the lambda, not the test.
        ASSERT_TRUE(f.rtc.recv());
    };
    write(kRadioRxWordsPerPkt, 100);
    // 250 words at 100 a packet make packets of 100, 100 and 50. The count and the start time each
    // take two registers, low half first, so the time is 1 << 32 | 0x1000.
    write(kRadioRxNumWords, 250);
    write(kRadioRxNumWords + 4, 0);
    write(kRadioRxStartTime, 0x1000);
    write(kRadioRxStartTime + 4, 1);
    write(kRadioRxCmd, 0x80000001);  // 250 words at the start time
    const auto got = receive(f.iq, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].time, 0x100001000ull);
    EXPECT_EQ(got[2].samples.size(), 50u * 8);
    EXPECT_TRUE(got[2].eob);
    // The finite stream has to be over before the next command, or its packets could be counted
    // among those of the endless one.
    ASSERT_TRUE(f.board.rx_source(0).wait_done(milliseconds(5000)));
    write(kRadioRxCmd, 2);  // without end
    EXPECT_EQ(receive(f.iq, 5).size(), 5u);
    write(kRadioRxCmd, 0);
    EXPECT_FALSE(f.board.rx_source(0).stats().running);
}

}  // namespace
