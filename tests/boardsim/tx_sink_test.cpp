// The TX sink on the channel's IQ port: counting, checks and flow-control responses.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "ramp.h"

using namespace boardsim;
using namespace boardsim_test;
using std::chrono::milliseconds;

namespace {

// The tests use second numbers 1 to 6 with it, and the policy cases count up from 10, so the two
// ranges stay apart.
constexpr uint8_t kArea = 33;

// IQ packet as the host's TX streamer sends it: padded to 16, payload_length unpadded.
Bytes iq_packet(uint16_t seqid, const Bytes &samples, bool eob = false, uint16_t pcid = 0xBAD0) {
    Bytes b = {static_cast<uint8_t>(eob ? 0x11 : 0x10), 0x00};
    // payload_length counts the two ids and the samples, hence the 4.
    b = cat(cat(cat(b, be16(static_cast<uint16_t>(4 + samples.size()))), be16(pcid)), be16(seqid));
    b = cat(b, samples);
    // Rounds up to the next multiple of 16: 8 + 8176 = 8184 grows to 8192, while 8 + 8 = 16 stays
    // as it is. The sink has to count by payload_length, since the datagram size includes these
    // zeros.
    b.resize((b.size() + 15) / 16 * 16, 0);
    return b;
}

// A byte pattern that steps by 7 and wraps at 256: seed 3 gives 3, 10, 17 and so on. Because 7 is
// odd, it repeats only after 256 bytes, so shifted or lost samples do not compare equal.
Bytes samples_of(size_t n, uint8_t seed) {
    Bytes s(n);
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return s;
}

// FC acknowledgement as the host sends it before an IQ packet.
Bytes fc_ack(uint16_t rsp_seq, uint16_t next_seqid, uint16_t pkt_cnt, uint32_t byt_cnt) {
    // The length 0x14 is 20, so an acknowledgement counts as 24 unpadded bytes; the sums in the
    // tests add 24 for each one.
    Bytes b = hex("11 40 00 14 BA D0 AC E0");
    b = cat(cat(b, be16(rsp_seq)), hex("00 00 BA D0"));
    b = cat(cat(b, be16(next_seqid)), hex("00 00"));
    b = cat(cat(b, be16(pkt_cnt)), be32(byt_cnt));
    // The 24 bytes built above are padded to the next multiple of 16, like an IQ packet.
    b.resize(32, 0);
    return b;
}

// The defaulted comparison lets whole lists of responses be checked with one EXPECT_EQ.
struct Response {
    uint16_t seq;
    uint16_t pkt;
    uint32_t byt;
    bool operator==(const Response &) const = default;
};

// Collects the waiting datagrams as flow-control responses and fails on one with another size or
// header. Register acknowledgements therefore have to be received before it is called, and a test
// that expects other reports has to sort them out itself.
std::vector<Response> responses(const HostPeer &rtc, milliseconds quiet = milliseconds(150)) {
    std::vector<Response> out;
    for (const auto &b : rtc.recv_all(quiet)) {
        EXPECT_EQ(b.size(), 16u);
        // The length is 12, for a 16-byte datagram. After the two ids come the response number,
        // the packet count and the byte count.
        EXPECT_EQ(to_hex(Bytes(b.begin(), b.begin() + 8)), "10 40 00 0C AC E0 BA D0");
        out.push_back({get_be16(b, 8), get_be16(b, 10), get_be32(b, 12)});
    }
    return out;
}

// Sent datagrams are handled in the background, so tests wait here before they read the
// statistics. False means that the count was not reached within five seconds.
bool datagrams_seen(TxSink &sink, uint64_t n) {
    return sink.wait_until([n](const TxSinkStats &s) { return s.datagrams >= n; },
                           milliseconds(5000));
}

TEST(BoardTxSink, FullPacketIsCountedAndKept) {
    BoardFixture f(kArea, 1);
    TxSink &sink = f.board.tx_sink(0);
    TxSinkSettings s;
    // Room for 1 MiB of samples, far more than the one packet sent, so samples() can be compared
    // with what was sent.
    s.keep_sample_bytes = 1 << 20;
    sink.configure(s);
    const Bytes samples = samples_of(8176, 3);
    const Bytes pkt = iq_packet(0, samples);
    ASSERT_EQ(pkt.size(), 8192u);
    EXPECT_EQ(to_hex(Bytes(pkt.begin(), pkt.begin() + 8)), "10 00 1F F4 BA D0 00 00");
    f.to_iq(pkt);
    ASSERT_TRUE(datagrams_seen(sink, 1));
    const auto st = sink.stats();
    EXPECT_EQ(st.iq_packets, 1u);
    // 8 header bytes and 8,176 of samples; the 8 bytes of padding in the datagram are not counted.
    EXPECT_EQ(st.bytes, 8184u);
    EXPECT_EQ(st.pkt_cnt, 1);
    EXPECT_EQ(st.byt_cnt, 8184u);
    EXPECT_EQ(st.sample_bytes, 8176u);
    EXPECT_EQ(st.next_seqid, 1);
    EXPECT_EQ(sink.samples(), samples);
    const auto recs = sink.packets();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].sample_bytes, 8176u);
    EXPECT_FALSE(recs[0].timed);
}

// A timed IQ packet: time value after the header, samples after it.
Bytes timed_iq_packet(uint16_t seqid, uint64_t time, const Bytes &samples) {
    Bytes b = {0x10, 0x80};
    b = cat(cat(cat(b, be16(static_cast<uint16_t>(12 + samples.size()))), be16(0xBAD0)),
            be16(seqid));
    b = cat(cat(b, be32(static_cast<uint32_t>(time >> 32))), be32(static_cast<uint32_t>(time)));
    return cat(b, samples);
}

Bytes ramp_frames(uint64_t n, size_t frames) {
    const uint8_t *p = ramp_bytes(n);
    return Bytes(p, p + 8 * frames);
}

TEST(BoardTxSink, RampCheckFollowsTimedAndUntimedPackets) {
    BoardFixture f(kArea, 40);
    TxSink &sink = f.board.tx_sink(0);
    TxSinkSettings s;
    s.check_ramp = true;
    sink.configure(s);
    f.to_iq(timed_iq_packet(0, 1000, ramp_frames(1000, 4)));
    f.to_iq(iq_packet(1, ramp_frames(1004, 4)));  // continues the timed packet
    Bytes damaged = ramp_frames(1008, 4);
    damaged[9] ^= 1;  // frame 1
    f.to_iq(iq_packet(2, damaged));
    f.to_iq(iq_packet(4, ramp_frames(1, 4)));  // after a gap: cannot be placed
    f.to_iq(timed_iq_packet(5, 77, ramp_frames(77, 2)));
    ASSERT_TRUE(datagrams_seen(sink, 5));
    TxSinkStats st = sink.stats();
    EXPECT_EQ(st.ramp_frames_checked, 14u);
    EXPECT_EQ(st.ramp_frames_wrong, 1u);
    // The host's clear keeps the ramp check's counts.
    sink.reset();
    st = sink.stats();
    EXPECT_EQ(st.iq_packets, 0u);
    EXPECT_EQ(st.ramp_frames_checked, 14u);
    EXPECT_EQ(st.ramp_frames_wrong, 1u);
}

TEST(BoardTxSink, ResponseExampleAfterAStreamClear) {
    BoardFixture f(kArea, 2);
    TxSink &sink = f.board.tx_sink(0);
    TxSinkSettings s;
    s.policy = ResponsePolicy::Immediate;
    sink.configure(s);
    for (uint16_t i = 0; i < 5; ++i) {
        f.to_iq(iq_packet(i, samples_of(8, 0)));
    }
    // Takes the responses numbered 0 to 4 off the socket, so that the next receive gets the
    // register acknowledgement.
    ASSERT_EQ(responses(f.rtc).size(), 5u);
    // The host's stream clear resets the counts; the responses' sequence number runs on.
    RtcFields clear;
    clear.addr = kSrClearRx;
    clear.data = 3;
    f.to_rtc(rtc_packet(clear));
    ASSERT_TRUE(f.rtc.recv());
    // The acknowledgement alone does not prove that the sink has been cleared. A packet sent too
    // early could be added to the old counts or be wiped by the clear.
    ASSERT_TRUE(eventually([&] { return sink.stats().datagrams == 0; }));
    // Three datagrams of 1,368 + 1,368 + 1,360 unpadded bytes: 0x1000 in all.
    f.to_iq(iq_packet(0, samples_of(1360, 0)));
    f.to_iq(iq_packet(1, samples_of(1360, 0)));
    f.to_iq(iq_packet(2, samples_of(1352, 0)));
    const auto got = f.rtc.recv_all(milliseconds(150));
    ASSERT_EQ(got.size(), 3u);
    // The earlier responses used numbers 0 to 4, so this third one has number 7, with 3 packets
    // and 0x1000 bytes counted since the clear.
    EXPECT_EQ(to_hex(got[2]), "10 40 00 0C AC E0 BA D0 00 07 00 03 00 00 10 00");
    // The sequence number went from 4 back to 0. That is no gap, because the clear also resets the
    // number the sink expects.
    EXPECT_EQ(sink.stats().seq_gaps, 0u);
}

TEST(BoardTxSink, AcknowledgementSumsAreChecked) {
    BoardFixture f(kArea, 3);
    TxSink &sink = f.board.tx_sink(0);
    // With no responses sent, the test is about the incoming acknowledgements alone.
    sink.configure({.policy = ResponsePolicy::None});
    for (uint16_t i = 0; i < 3; ++i) {
        f.to_iq(iq_packet(i, samples_of(8176, 1)));
    }
    // The host's sums include the acknowledgement itself.
    f.to_iq(fc_ack(0, 3, 4, 3 * 8184 + 24));
    f.to_iq(iq_packet(3, samples_of(8176, 1)));
    // The sums run from the start of the stream: four IQ packets and two acknowledgements make 6
    // datagrams and 4 * 8184 + 48 bytes. The extra 100 is the loss, and later sums have to keep
    // carrying it.
    f.to_iq(fc_ack(0, 4, 6, 4 * 8184 + 48 + 100));   // 100 bytes the sink never saw
    f.to_iq(fc_ack(0, 9, 7, 4 * 8184 + 72 + 100));   // no further loss; next seqid wrong
    // The sink has seen 8 datagrams here, and the sum says 10. Of the 200 bytes missing, 100 were
    // already reported, so only the second 100 are new.
    f.to_iq(fc_ack(0, 4, 10, 4 * 8184 + 96 + 200));  // two datagrams and 100 bytes more lost
    // Four IQ packets and four acknowledgements; both kinds count as datagrams.
    ASSERT_TRUE(datagrams_seen(sink, 8));
    const auto st = sink.stats();
    EXPECT_EQ(st.fc_acks, 4u);
    EXPECT_EQ(st.iq_packets, 4u);
    EXPECT_EQ(st.ack_checks, 4u);
    EXPECT_EQ(st.ack_mismatches, 2u);  // each loss once
    EXPECT_EQ(st.ack_missing_packets, 2);
    // The total of the losses, not a sum over the mismatches: 100 and then 200 leave 200.
    EXPECT_EQ(st.ack_missing_bytes, 200u);
    EXPECT_EQ(st.ack_seq_mismatches, 1u);
    // Only what arrived: the missing bytes are not added to the sink's own count.
    EXPECT_EQ(st.bytes, 4u * 8184 + 96);
    EXPECT_EQ(st.last_ack_pkt_cnt, 10);
}

TEST(BoardTxSink, SequenceGapsAndBadDatagrams) {
    BoardFixture f(kArea, 4);
    TxSink &sink = f.board.tx_sink(0);
    const Bytes s8 = samples_of(8, 0);
    f.to_iq(iq_packet(0, s8));
    f.to_iq(iq_packet(1, s8));
    // Number 2 is left out, which makes one gap, and this packet carries the one end-of-burst
    // mark.
    f.to_iq(iq_packet(3, s8, true));
    Bytes claims_more = iq_packet(4, s8);
    // Replaces only the low byte of the length; the high byte is already 0.
    claims_more[3] = 0x40;  // payload_length 64 in a 16-byte datagram
    Bytes bad_revision = iq_packet(4, s8);
    bad_revision[0] = 0x20;
    Bytes unknown_type = iq_packet(4, s8);
    unknown_type[1] = 0x05;
    const Bytes header_cut = {0x10, 0x00};
    for (const auto &b : {claims_more, bad_revision, unknown_type, header_cut}) {
        f.to_iq(b);
    }
    // Sent last as a marker: the wait below ends once it has been counted, by which time the four
    // bad datagrams before it should have been handled.
    f.to_iq(iq_packet(4, s8, false, 0xBAD1));  // another core's id
    ASSERT_TRUE(
        sink.wait_until([](const TxSinkStats &s) { return s.wrong_ids == 1; }, milliseconds(5000)));
    const auto st = sink.stats();
    EXPECT_EQ(st.datagrams, 3u);
    EXPECT_EQ(st.seq_gaps, 1u);
    // None of the packets numbered 4 was accepted, so the sink still expects 4; the malformed ones
    // and the wrong id are left out of the datagram count too.
    EXPECT_EQ(st.next_seqid, 4);
    EXPECT_EQ(st.eob_marks, 1u);
    EXPECT_EQ(st.malformed, 4u);
}

TEST(BoardTxSink, ResponsePolicies) {
    // core_register is written before the packets, and no value means that the register is left
    // alone. An entry in want is response number, packet count and byte count.
    struct Case {
        const char *name;
        ResponsePolicy policy;
        uint32_t packets_per_response;
        std::optional<uint32_t> core_register;  // SR_FLOW_CTRL_BYTES_PER_RSP written by the host
        std::vector<Response> want;             // after 6 packets of 4,096 unpadded bytes
    };
    // By default a response is due every 8,192 bytes, or two packets. A register value with bit 31
    // set gives a new distance, so 12,288 means three packets; with bit 31 clear, responses are
    // off. A packet limit of 5 responds at the fifth. Stale repeats the first counts under new
    // numbers, and decreasing goes down by one packet and 8,192 bytes each time, so its last byte
    // count wraps below zero.
    const Case cases[] = {
        {"settings default",
         ResponsePolicy::Settings,
         0,
         std::nullopt,
         {{0, 2, 8192}, {1, 4, 16384}, {2, 6, 24576}}},
        {"settings host bytes",
         ResponsePolicy::Settings,
         0,
         0x80000000u | 12288,
         {{0, 3, 12288}, {1, 6, 24576}}},
        {"settings off", ResponsePolicy::Settings, 0, 0x00002000u, {}},
        {"settings packets", ResponsePolicy::Settings, 5, 0x80000000u, {{0, 5, 20480}}},
        {"immediate",
         ResponsePolicy::Immediate,
         0,
         std::nullopt,
         {{0, 1, 4096}, {1, 2, 8192}, {2, 3, 12288}, {3, 4, 16384}, {4, 5, 20480}, {5, 6, 24576}}},
        {"none", ResponsePolicy::None, 0, std::nullopt, {}},
        {"stale",
         ResponsePolicy::Stale,
         0,
         std::nullopt,
         {{0, 2, 8192}, {1, 2, 8192}, {2, 2, 8192}}},
        {"decreasing",
         ResponsePolicy::Decreasing,
         0,
         std::nullopt,
         {{0, 2, 8192}, {1, 1, 0}, {2, 0, static_cast<uint32_t>(-8192)}}},
    };
    uint8_t index = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new board for each case, so the counts and response numbers start from 0.
        BoardFixture f(kArea, index++);
        TxSinkSettings s;
        s.policy = c.policy;
        s.packets_per_response = c.packets_per_response;
        f.board.tx_sink(0).configure(s);
        if (c.core_register) {
            RtcFields w;
            w.addr = kSrFlowCtrlBytesPerRsp;
            w.data = *c.core_register;
            f.to_rtc(rtc_packet(w));
            // Receiving it here keeps it out of responses(), which would fail on its header.
            ASSERT_TRUE(f.rtc.recv());  // its acknowledgement
        }
        for (uint16_t i = 0; i < 6; ++i) {
            // 4,088 bytes of samples and 8 of header give the 4,096 that the expected counts build
            // on.
            f.to_iq(iq_packet(i, samples_of(4088, 0)));
        }
        ASSERT_TRUE(datagrams_seen(f.board.tx_sink(0), 6));
        EXPECT_EQ(responses(f.rtc), c.want);
        EXPECT_EQ(f.board.tx_sink(0).stats().responses, c.want.size());
    }
}

TEST(BoardTxSink, PlayoutCountsOverrunsAndUnderruns) {
    BoardFixture f(kArea, 5);
    TxSink &sink = f.board.tx_sink(0);
    TxSinkSettings s;
    s.policy = ResponsePolicy::Playout;
    s.playout_frames_per_second = 1022 * 20;  // one full packet per 50 ms
    // Three full packets at their unpadded size.
    s.playout_buffer_bytes = 3 * 8184;
    s.report_underruns = true;
    sink.configure(s);
    // The five packets go out at once, far faster than one per 50 ms, so the buffer is overrun.
    for (uint16_t i = 0; i < 5; ++i) {
        f.to_iq(iq_packet(i, samples_of(8176, 0)));
    }
    ASSERT_TRUE(sink.wait_until([](const TxSinkStats &st) { return st.underruns == 1; },
                                milliseconds(5000)));
    auto st = sink.stats();
    EXPECT_EQ(st.overruns, 2u);  // the buffer takes three
    // An overrun is counted but the packet is not dropped: the five are played out in spite of the
    // two overruns.
    EXPECT_EQ(st.consumed_packets, 5u);
    // Responses carry what was played out; the buffer ran dry mid-burst: a TX underrun report.
    std::vector<Response> rsp;
    bool report = false;
    for (const auto &b : f.rtc.recv_all(milliseconds(150))) {
        // Underrun reports and flow-control responses reach the same socket, so responses() cannot
        // be used here; the second byte tells them apart.
        if (b[1] == 0x02) {
            report =
                get_be32(b, 20) == 1 && to_hex(Bytes(b.begin() + 16, b.begin() + 19)) == "B2 7E C0";
        } else {
            // One packet of 8,184 bytes is 8 short of the 8,192 needed, so a response comes only
            // with the second. Counting starts again from there: the fourth packet brings the next
            // one, and the fifth alone is too little.
            rsp.push_back({get_be16(b, 8), get_be16(b, 10), get_be32(b, 12)});
        }
    }
    EXPECT_TRUE(report);
    // One response per 8,192 bytes played out: after the second and the fourth packet.
    EXPECT_EQ(rsp, (std::vector<Response>{{0, 2, 2 * 8184}, {1, 4, 4 * 8184}}));
    // A burst that ends with its end-of-burst mark drains without an underrun.
    f.to_iq(iq_packet(5, samples_of(8176, 0)));
    f.to_iq(iq_packet(6, samples_of(8176, 0), true));
    ASSERT_TRUE(sink.wait_until([](const TxSinkStats &t) { return t.consumed_packets == 7; },
                                milliseconds(5000)));
    // Waits for something that must not happen: the count stays at the 1 from the first burst.
    EXPECT_FALSE(eventually([&] { return sink.stats().underruns > 1; }, milliseconds(150)));
}

}  // namespace

namespace {

TEST(BoardTxSink, EachChannelHasItsOwnSinkAndSource) {
    BoardFixture f(kArea, 6, [](BoardConfig &c) {
        c.channels = 2;
        c.iq_ports = {6004, 6008};
    });
    f.board.tx_sink(1).configure({.policy = ResponsePolicy::Immediate});
    // The second channel has its own IQ port, so it needs a host peer of its own.
    HostPeer iq1(f.config.host_addr, 6008);
    iq1.send(f.config.board_addr, 6008, iq_packet(0, samples_of(16, 0), false, 0xBAD1));
    // This id is right for channel 0 but has to be counted as wrong on channel 1.
    iq1.send(f.config.board_addr, 6008, iq_packet(1, samples_of(16, 0), false, 0xBAD0));
    ASSERT_TRUE(datagrams_seen(f.board.tx_sink(1), 1));
    ASSERT_TRUE(eventually([&] { return f.board.tx_sink(1).stats().wrong_ids == 1; }));
    EXPECT_EQ(f.board.tx_sink(0).stats().datagrams, 0u);
    // Channel 1's response names channel 1's ids.
    const auto rsp = f.rtc.recv();
    ASSERT_TRUE(rsp);
    EXPECT_EQ(to_hex(Bytes(rsp->begin(), rsp->begin() + 8)), "10 40 00 0C AC E1 BA D1");
    RxSourceConfig c;
    c.total_frames = 10;
    f.board.rx_source(1).start(c);
    const auto pkt = iq1.recv();
    ASSERT_TRUE(pkt);
    // The configuration sets no id, so this one comes from the channel itself.
    EXPECT_EQ(get_be16(*pkt, 4), 0xACE1);
    // Nothing from channel 1's source may turn up on channel 0's port.
    EXPECT_FALSE(f.iq.recv(milliseconds(100)));
}

}  // namespace
