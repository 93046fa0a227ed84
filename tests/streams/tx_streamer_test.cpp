// Send streamer against the simulated board's TX sink and its flow-control responses.
#include <gtest/gtest.h>

#include <chrono>
#include <time.h>

#include "ecpri_driver/ecpri_worker_state.h"
#include "stream_rig.h"

namespace {

using st::Bytes;
using st::Rig;
using namespace std::chrono_literals;

// Indexes 1 to 4, 10 to 12, 20 to 22 and 30 to 31 are taken in this area; each rig needs one of
// its own.
constexpr uint8_t kArea = 51;
constexpr uint32_t kPdu = 8176;

// `keep` is how many sample bytes the sink stores for later comparison, so a test that reads
// samples() has to pass at least what it sends.
void sink_policy(Rig &rig, boardsim::ResponsePolicy policy, size_t keep = 0) {
    boardsim::TxSinkSettings s;
    s.policy = policy;
    s.keep_sample_bytes = keep;
    rig.board().tx_sink(0).configure(s);
}

pkt_info_st send_info(uint8_t eob, uint32_t data_bytes, bool timed = false, uint64_t ts = 0) {
    pkt_info_st i{};
    i.eob = eob;
    i.data_bytes = data_bytes;
    i.has_ts = timed;
    i.time_stamp = ts;
    return i;
}

// Sends with a caller time-out of 0. The result is the number of bytes taken or a negative code,
// and it says nothing about arrival, so tests wait on the sink afterwards.
int64_t send(Rig &rig, Bytes &samples, uint32_t length, pkt_info_st info) {
    void *bufs[2] = {samples.data(), nullptr};
    return tx_streamer(&rig.ch(), bufs, length, info, 0, RAW8X1);
}

// Waits for at least this many IQ packets and gives false after 5 s, so a lost packet fails the
// test instead of hanging it.
bool sink_has(Rig &rig, uint64_t iq_packets) {
    return rig.board().tx_sink(0).wait_until(
        [&](const boardsim::TxSinkStats &s) { return s.iq_packets >= iq_packets; }, 5000ms);
}

// Gives an absolute wall-clock deadline, which is what the one-packet send takes. Nanoseconds past
// a full second are carried: 900,000,000 plus 200 ms becomes one second more and 100,000,000.
timespec realtime_in(std::chrono::milliseconds d) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const long ns = ts.tv_nsec + static_cast<long>(d.count() % 1000) * 1000000L;
    ts.tv_sec += static_cast<time_t>(d.count() / 1000) + ns / 1000000000L;
    ts.tv_nsec = ns % 1000000000L;
    return ts;
}

TEST(TxStreamer, CutsACallIntoFullPacketsAndMarksTheBurstByMode) {
    struct Case {
        uint8_t eob;
        std::vector<bool> marks;
    };
    // Mode 1 marks only the last packet of the call, mode 2 marks each one, and 3 acts like 0 and
    // marks none.
    const Case cases[] = {{0, {false, false, false}},
                          {1, {false, false, true}},
                          {2, {true, true, true}},
                          {3, {false, false, false}}};
    uint8_t index = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "eob " << int(c.eob));
        Rig rig(kArea, index++);
        sink_policy(rig, boardsim::ResponsePolicy::Immediate, 20000);
        Bytes samples(20000);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<uint8_t>(i * 13 + 1);
        }
        ASSERT_EQ(send(rig, samples, 20000, send_info(c.eob, 8192, true, 4242)), 20000);
        ASSERT_TRUE(sink_has(rig, 3));
        const auto packets = rig.board().tx_sink(0).packets();
        ASSERT_EQ(packets.size(), 3u);
        // 20,000 bytes are two full packets of 8176 (16,352) and a rest of 3648.
        const uint32_t sizes[] = {8176, 8176, 3648};
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(packets[k].sample_bytes, sizes[k]);
            EXPECT_EQ(packets[k].eob, c.marks[k]) << "packet " << k;
            // Only the first packet carries the time value; the later ones of the same call follow
            // on without one.
            EXPECT_EQ(packets[k].timed, k == 0) << "packet " << k;
            EXPECT_EQ(packets[k].seqid, k);
        }
        EXPECT_EQ(packets[0].time, 4242u);
        EXPECT_EQ(rig.board().tx_sink(0).samples(), samples);
        EXPECT_EQ(rig.ch().tx_channel.seq_num, 3);
        // The sum counts headers but not padding: 8176 + 16 for the timed first packet, 8176 + 8
        // for the second and 3648 + 8 for the last, which would be 3664 if padded.
        EXPECT_EQ(rig.ch().tx_channel.flowcontrol_credit.num_bytes_send, 8192u + 8184 + 3656);
    }
}

TEST(TxStreamer, DataThatFitsOnePacketBeyondTheFirstPacketSizeIsNotTheLastPacket) {
    Rig rig(kArea, 10);
    sink_policy(rig, boardsim::ResponsePolicy::Immediate, 4000);
    Bytes samples(4000, 0x42);
    // The call gives 4000 bytes while `data_bytes` says 1000. All 4000 go out in one packet, yet
    // it has no end mark although `eob` is 1, so fitting into one packet is not enough to count as
    // the last.
    ASSERT_EQ(send(rig, samples, 4000, send_info(1, 1000)), 4000);
    ASSERT_TRUE(sink_has(rig, 1));
    const auto packets = rig.board().tx_sink(0).packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].sample_bytes, 4000u);
    EXPECT_FALSE(packets[0].eob);
}

TEST(TxStreamer, WithoutResponsesTheWindowLetsSixteenPacketsOutAndHoldsTheNext) {
    Rig rig(kArea, 11);
    sink_policy(rig, boardsim::ResponsePolicy::None);
    Bytes samples(kPdu, 1);
    void *bufs[2] = {samples.data(), nullptr};
    const tx_channel_st &tx = rig.ch().tx_channel;

    // Within the window no packet waits for its (distant) deadline.
    const auto start = std::chrono::steady_clock::now();
    // The deadline is 30 s away, so if even one packet had to wait for credit, the loop would take
    // longer than the 20 s allowed below.
    const timespec far = realtime_in(30s);
    for (int k = 0; k < 16; ++k) {
        pkt_info_st one = send_info(0, kPdu);
        ASSERT_EQ(tx_streamer_onepkt(&rig.ch(), bufs, kPdu, 0, &one, far, RAW8X1), kPdu);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    // Each packet counts 8176 + 8 bytes, 130,944 in all; a seventeenth would bring the sum to
    // 139,128.
    EXPECT_EQ(tx.flowcontrol_credit.num_bytes_send, 16u * 8184);
    ASSERT_TRUE(sink_has(rig, 16));

    // The 17th is held until its deadline and then sent without credit.
    const auto held = std::chrono::steady_clock::now();
    pkt_info_st one = send_info(0, kPdu);
    // The full packet size comes back even though no credit arrived: reaching the deadline ends
    // the wait but does not turn into an error.
    ASSERT_EQ(tx_streamer_onepkt(&rig.ch(), bufs, kPdu, 0, &one, realtime_in(200ms), RAW8X1), kPdu);
    EXPECT_GE(std::chrono::steady_clock::now() - held, 200ms);
    ASSERT_TRUE(sink_has(rig, 17));

    // Every later call waits its own 400 us before its first packet.
    const auto call = std::chrono::steady_clock::now();
    // The credit is still used up, so this call has to wait too, but on the short wait that a
    // time-out of 0 stands for.
    ASSERT_EQ(send(rig, samples, kPdu, send_info(0, kPdu)), kPdu);
    EXPECT_GE(std::chrono::steady_clock::now() - call, 400us);
    // Sixteen within the window, one after its deadline and one from the last call make 18, so
    // packets sent without credit are counted as well.
    EXPECT_EQ(tx.flowcontrol_credit.num_pkt_send, 18);
}

TEST(TxStreamer, PacketLimitHoldsPacketsLikeTheWindow) {
    Rig rig(kArea, 12, st::packet_limit(3));
    sink_policy(rig, boardsim::ResponsePolicy::None);
    Bytes samples(kPdu, 1);
    void *bufs[2] = {samples.data(), nullptr};
    // Three packets use up the limit without waiting, despite their 30 s deadline; only the fourth
    // is held, and it still goes out when its 100 ms are over.
    for (int k = 0; k < 3; ++k) {
        pkt_info_st one = send_info(0, kPdu);
        ASSERT_EQ(tx_streamer_onepkt(&rig.ch(), bufs, kPdu, 0, &one, realtime_in(30s), RAW8X1),
                  kPdu);
    }
    const auto held = std::chrono::steady_clock::now();
    pkt_info_st one = send_info(0, kPdu);
    ASSERT_EQ(tx_streamer_onepkt(&rig.ch(), bufs, kPdu, 0, &one, realtime_in(100ms), RAW8X1), kPdu);
    EXPECT_GE(std::chrono::steady_clock::now() - held, 100ms);
}

// An acknowledgement goes ahead of each IQ packet whose id ends in 3 when a response has come
// in since the last one; the board checks its counts against its own (itself included).
TEST(TxStreamer, AcknowledgementsGoOnlyBeforeIdsEndingInThreeWithTheSentSums) {
    struct Case {
        const char *name;
        boardsim::ResponsePolicy policy;
        uint16_t first_seqid;
        int packets;
        uint64_t acks;
    };
    // "Ends in three" is meant in decimal. Ids 0 to 39 contain 3, 13, 23 and 33, so four
    // acknowledgements. From 65520, twenty packets run over 65535 to id 3 and meet 65523, 65533
    // and 3, so three. In the last case ids 3 and 13 occur, but no response has come in, so
    // nothing is acknowledged.
    const Case cases[] = {
        {"responses", boardsim::ResponsePolicy::Immediate, 0, 40, 4},
        {"around the wrap", boardsim::ResponsePolicy::Immediate, 65520, 20, 3},
        {"no responses", boardsim::ResponsePolicy::None, 0, 14, 0},
    };
    uint8_t index = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(kArea, index++);
        sink_policy(rig, c.policy);
        // The flag is one for the whole process: an earlier case's responses must not count.
        __atomic_store_n(&new_fcreap, 0, __ATOMIC_RELAXED);
        tx_channel_st &tx = rig.ch().tx_channel;
        // The start id is set before the first send, so the wrap case reaches 65535 with its
        // sixteenth packet.
        tx.seq_num = c.first_seqid;
        Bytes samples(1000, 3);
        for (int k = 0; k < c.packets; ++k) {
            ASSERT_EQ(send(rig, samples, 1000, send_info(0, kPdu)), 1000);
            ASSERT_TRUE(sink_has(rig, static_cast<uint64_t>(k + 1)));
            // Without this wait, a packet whose id ends in 3 could leave before a new response had
            // arrived, and the number of acknowledgements would depend on timing. With policy None
            // no response comes, so waiting would only fail.
            if (c.policy != boardsim::ResponsePolicy::None) {
                // Wait for the response to everything sent so far.
                ASSERT_TRUE(st::eventually([&] {
                    return __atomic_load_n(&tx.flowcontrol_credit.num_pkt_recv, __ATOMIC_RELAXED) ==
                           __atomic_load_n(&tx.flowcontrol_credit.num_pkt_send, __ATOMIC_RELAXED);
                }));
            }
        }
        const boardsim::TxSinkStats s = rig.board().tx_sink(0).stats();
        EXPECT_EQ(s.fc_acks, c.acks);
        EXPECT_EQ(s.ack_checks, c.acks);
        EXPECT_EQ(s.ack_mismatches, 0u);
        EXPECT_EQ(s.ack_seq_mismatches, 0u);
        // Acknowledgements count as sent packets too: 40 + 4 = 44 in the first case and 20 + 3 =
        // 23 in the second.
        EXPECT_EQ(tx.flowcontrol_credit.num_pkt_send, static_cast<uint16_t>(c.packets + c.acks));
    }
}

TEST(TxStreamer, PacketsTooLargeForTheDatagramOrTheWindowAreRefusedWithNothingSent) {
    struct Case {
        const char *name;
        uint16_t mtu;
        uint32_t windsize;
        uint32_t length;
    };
    // The check uses header plus samples, padded to 16. For the window case, 8176 + 8 is padded to
    // 8192, more than the 7808 bytes left when room for a response is taken off.
    const Case cases[] = {
        {"datagram limit", 65535, 0x20000, 65519},      // 65,536 bytes padded
        {"window less a response", 8192, 16000, 8176},  // 8,192 > 16,000 - 8,192
    };
    uint8_t index = 30;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(kArea, index++);
        sink_policy(rig, boardsim::ResponsePolicy::Immediate);
        tx_channel_st &tx = rig.ch().tx_channel;
        // The limits are changed on the running driver, which works here because nothing has been
        // sent on the channel yet.
        tx.mtu_size = c.mtu;
        tx.fc_source_setting.windsize = c.windsize;
        Bytes samples(c.length, 9);
        EXPECT_EQ(send(rig, samples, c.length, send_info(1, 65535)), -16);
        // A refused packet must use up neither a sequence id nor credit; otherwise the board would
        // see a gap and the sums would drift apart.
        EXPECT_EQ(tx.seq_num, 0);
        EXPECT_EQ(tx.flowcontrol_credit.num_pkt_send, 0);
        // A small packet afterwards is the first the board sees.
        Bytes small(64, 1);
        EXPECT_EQ(send(rig, small, 64, send_info(1, 64)), 64);
        ASSERT_TRUE(sink_has(rig, 1));
        // All datagrams are counted here, not just IQ packets, so a refused one that had slipped
        // out in whatever form would show.
        EXPECT_EQ(rig.board().tx_sink(0).stats().datagrams, 1u);
    }
}

// Cases of their own loopback area.
constexpr uint8_t kLimitsArea = 87;

// Only 1 sends a time value: the header size and the wire flag follow from one reading of the
// switch, so the samples always lie where the header says.
TEST(TxStreamer, TimeStampSwitchOtherThanOneSendsNoTimeValue) {
    const uint8_t values[] = {0, 1, 2, 3, 255};
    uint8_t index = 10;
    for (const uint8_t v : values) {
        SCOPED_TRACE(int{v});
        Rig rig(kLimitsArea, index++);
        sink_policy(rig, boardsim::ResponsePolicy::Immediate, 64);
        Bytes samples(64);
        for (size_t k = 0; k < samples.size(); ++k) {
            // The bytes run from 1 to 64 without a repeat, so samples shifted by a wrong header
            // size cannot compare equal.
            samples[k] = static_cast<uint8_t>(k + 1);
        }
        pkt_info_st info = send_info(1, 64, false, 0x1122334455ull);
        // Set directly because the helper takes a bool, which would turn 2, 3 and 255 into 1.
        info.has_ts = v;
        ASSERT_EQ(send(rig, samples, 64, info), 64);
        ASSERT_TRUE(sink_has(rig, 1));
        const auto packets = rig.board().tx_sink(0).packets();
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].timed, v == 1);
        // The time is non-zero in each call, so a zero at the board means that it was really left
        // out.
        EXPECT_EQ(packets[0].time, v == 1 ? 0x1122334455ull : 0u);
        EXPECT_EQ(rig.board().tx_sink(0).samples(), samples);
    }
}

// The largest packet each limit lets out, and 16 bytes more (the next padded size), refused.
TEST(TxStreamer, SizeLimitsRefuseTheFirstPaddedSizeBeyondThem) {
    struct Case {
        const char *name;
        uint16_t mtu;
        uint8_t window_enable;
        uint32_t windsize;
        uint32_t largest;  // sample bytes of the largest packet let out (8-byte header)
    };
    // The first row has the window off, so only the datagram limit acts: 65,480 + 8 is exactly
    // 65,488, and one byte more is padded to 65,504. In the second row 16,384 less 8192 leaves
    // 8192, which 8184 + 8 just meets; one byte more is padded to 8208.
    const Case cases[] = {
        {"datagram limit", 65535, 0, 0, 65488 - 8},
        {"window less a response", 9000, 1, 8192 + 8192, 8192 - 8},
    };
    uint8_t index = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both sizes get a fresh rig, so each starts at sequence id 0 and with unused credit.
        for (const uint32_t n : {c.largest, c.largest + 1}) {
            Rig rig(kLimitsArea, index++);
            sink_policy(rig, boardsim::ResponsePolicy::Immediate);
            tx_channel_st &tx = rig.ch().tx_channel;
            tx.mtu_size = c.mtu;
            tx.fc_source_setting.window_enable = c.window_enable;
            tx.fc_source_setting.windsize = c.windsize;
            Bytes samples(n, 3);
            const int64_t sent = send(rig, samples, n, send_info(1, n));
            EXPECT_EQ(sent, n == c.largest ? static_cast<int64_t>(n) : -16) << n;
            // The id moves on only for the packet that was let out.
            EXPECT_EQ(tx.seq_num, n == c.largest ? 1 : 0) << n;
        }
    }
}

TEST(TxStreamer, ACallWithoutSamplesSendsOneEmptyPacket) {
    Rig rig(kLimitsArea, 30);
    sink_policy(rig, boardsim::ResponsePolicy::Immediate, 64);
    // One byte gives the call a valid pointer, while the length passed below is 0.
    Bytes none(1);
    // The result 0 is the number of bytes taken, not a sign that nothing was sent: the packet
    // still carries the end mark and the time, so a caller can close a burst without samples.
    EXPECT_EQ(send(rig, none, 0, send_info(1, kPdu, true, 77)), 0);
    ASSERT_TRUE(sink_has(rig, 1));
    const auto packets = rig.board().tx_sink(0).packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].sample_bytes, 0u);
    EXPECT_TRUE(packets[0].eob);
    EXPECT_TRUE(packets[0].timed);
    EXPECT_EQ(packets[0].time, 77u);
}

}  // namespace
