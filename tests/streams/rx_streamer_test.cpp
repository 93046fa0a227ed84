// Receive streamer against the simulated board's RX stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "stdout_capture.h"
#include "stream_rig.h"

namespace {

using st::Bytes;
using st::Rig;
using namespace std::chrono_literals;

// Each rig in this file pairs the area with an index of its own, so no two share a loopback pair.
// The indexes taken here are 1 to 5, 10 to 13, 20, 30 to 34 and 40 to 43; a new case needs another
// one.
constexpr uint8_t kArea = 50;
constexpr uint32_t kFullPacket = 8176;  // 1,022 frames

// Both counts are in frames of 8 bytes: packets_of(100, 300) gives three packets of 800 bytes
// each.
boardsim::RxSourceConfig packets_of(uint32_t frames, uint64_t total_frames) {
    boardsim::RxSourceConfig c;
    c.frames_per_packet = frames;
    c.total_frames = total_frames;
    return c;
}

// One-buffer form of the call, so the second pointer stays null. The result is passed on as it
// comes: bytes received, or a negative code. The buffer must hold at least `length` bytes, since
// nothing here checks it.
int64_t receive(Rig &rig, Bytes &buf, uint32_t length, pkt_info_st &info, uint8_t mode = 0,
                uint16_t timeout_ms = 2000, conv_mode conv = RAW8X1) {
    void *bufs[2] = {buf.data(), nullptr};
    return rx_streamer(&rig.ch(), bufs, length, &info, mode, timeout_ms, conv);
}

TEST(RxStreamer, PartOfAPacketLeavesTheRestQueuedWithItsTimeStampAdvanced) {
    Rig rig(kArea, 1);
    // The total equals one packet's frames, so the stream is a single packet of 8176 bytes whose
    // first frame has time 1000.
    boardsim::RxSourceConfig cfg = packets_of(1022, 1022);
    cfg.start_time = 1000;
    rig.board().rx_source(0).start(cfg);
    const Bytes wire = st::ramp_bytes(0, 1022);

    Bytes first(2400);
    pkt_info_st info{};
    ASSERT_EQ(receive(rig, first, 2400, info), 2400);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 2400), first);
    EXPECT_EQ(info.data_bytes, 2400u);
    EXPECT_EQ(info.has_ts, 1);
    EXPECT_EQ(info.time_stamp, 1000u);
    EXPECT_EQ(info.eob, 1);  // the only packet of the stream ends it
    // 5776 of the 8176 bytes are still unread, so the packet has to stay in the queue for the next
    // call.
    EXPECT_EQ(st::queued(rig.ch().rx_channel.rxstream_worker.rxiqpkt_queue), 1u);
    EXPECT_EQ(rig.ch().rx_channel.seq_num, 0) << "no sequence check before the packet is done";

    Bytes rest(kFullPacket);
    // Mode 1 returns after one packet, so asking for 8176 bytes yields the remaining 5776 instead
    // of waiting for a packet that never comes.
    ASSERT_EQ(receive(rig, rest, kFullPacket, info, 1), kFullPacket - 2400);
    EXPECT_EQ(Bytes(wire.begin() + 2400, wire.end()), Bytes(rest.begin(), rest.end() - 2400));
    // Time counts frames, and the first call took 2400 / 8 = 300 of them, so the rest starts at
    // 1300.
    EXPECT_EQ(info.time_stamp, 1000u + 2400 / 8);
    EXPECT_EQ(info.data_bytes, kFullPacket - 2400);
    // Only now is packet 0 used up, and the channel expects id 1 next.
    EXPECT_EQ(rig.ch().rx_channel.seq_num, 1);
}

TEST(RxStreamer, ReceiveModesDecideWhenTheCallReturns) {
    // `expected` follows from the mode: 0 fills the 2400 bytes across the end of the burst, 1
    // stops after one packet (800), 2 stops at the end of the burst (1600), and 7 behaves like 0.
    struct Case {
        uint8_t recv_mode;
        uint32_t length;
        int64_t expected;
    };
    // Three packets of 100 frames (800 bytes); the second ends a burst. Unknown modes fill.
    const Case cases[] = {{0, 2400, 2400}, {1, 8000, 800}, {2, 8000, 1600}, {7, 2400, 2400}};
    uint8_t index = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "recv_mode " << int(c.recv_mode));
        Rig rig(kArea, index++);
        boardsim::RxSourceConfig cfg = packets_of(100, 300);
        // A burst of 200 frames is two packets, so the end mark comes with byte 1600 and the third
        // packet belongs to the next burst.
        cfg.frames_per_burst = 200;
        rig.board().rx_source(0).start(cfg);
        // With the source finished before the read starts, the byte count depends on the receive
        // mode and not on how fast packets arrive.
        ASSERT_TRUE(rig.board().rx_source(0).wait_done(2000ms));
        Bytes buf(c.length);
        pkt_info_st info{};
        EXPECT_EQ(receive(rig, buf, c.length, info, c.recv_mode), c.expected);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + c.expected), st::ramp_bytes(0, c.expected / 8));
    }
}

TEST(RxStreamer, NothingBeforeTheDeadlineGivesMinus19AndZeroMeansTenMilliseconds) {
    Rig rig(kArea, 10);
    Bytes buf(kFullPacket);
    pkt_info_st info{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receive(rig, buf, kFullPacket, info, 0, 0), -19);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The upper bound is loose, so a busy machine still passes, while a zero taken as "wait
    // without end" would not.
    EXPECT_GE(waited, 10ms);
    EXPECT_LT(waited, 5s);
}

TEST(RxStreamer, ZeroLengthTakesNothing) {
    Rig rig(kArea, 11);
    Bytes buf(8);
    pkt_info_st info{};
    // An empty queue is reported first: the call waits its 20 ms and gives the time-out code,
    // although it asked for no bytes.
    EXPECT_EQ(receive(rig, buf, 0, info, 0, 20), -19) << "nothing waiting";
    rig.board().rx_source(0).start(packets_of(100, 100));
    ASSERT_TRUE(rig.board().rx_source(0).wait_done(2000ms));
    // With a packet at hand the zero length gives a different code, and the packet must stay
    // queued, as the next check shows.
    EXPECT_EQ(receive(rig, buf, 0, info), -10) << "a packet waiting";
    EXPECT_EQ(st::queued(rig.ch().rx_channel.rxstream_worker.rxiqpkt_queue), 1u);
}

TEST(RxStreamer, TwoBufferModesSplitAFullPacketIntoBothChannels) {
    struct Case {
        conv_mode mode;
        uint32_t per_buffer;
    };
    // A full packet has 1022 frames, each with one I/Q pair per channel. As floats a pair takes 8
    // bytes, so each buffer gets 8176; as 16-bit integers it takes 4, so each gets 4088. The
    // streamer's length and result count bytes of one buffer, not the sum of both.
    const Case cases[] = {{FC32X2, 8176}, {SC16X2, 4088}};
    uint8_t index = 12;
    for (const Case &c : cases) {
        Rig rig(kArea, index++);
        rig.board().rx_source(0).start(packets_of(1022, 1022));
        std::vector<Bytes> planes(2, Bytes(c.per_buffer));
        st::CallerBuffers bufs(planes);
        pkt_info_st info{};
        ASSERT_EQ(rx_streamer(&rig.ch(), bufs.get(), c.per_buffer, &info, 0, 2000, c.mode),
                  c.per_buffer);
        // Q1 of frame 1021 is the last value of the packet and must land at the very end of the
        // second buffer. That one value shows both that the channels were split correctly and that
        // no frame was lost on the way.
        const boardsim::RampFrame last = boardsim::ramp_frame(1021);
        if (c.mode == FC32X2) {
            float q1;
            std::memcpy(&q1, &planes[1][c.per_buffer - 4], 4);
            EXPECT_EQ(q1, static_cast<int16_t>(last.q1) / 32768.0f);
        } else {
            int16_t q1;
            std::memcpy(&q1, &planes[1][c.per_buffer - 2], 2);
            EXPECT_EQ(q1, static_cast<int16_t>(last.q1));
        }
    }
}

TEST(RxStreamer, PacketsForAnotherChannelGoToItsQueueAndUnknownIdsAreDropped) {
    st::RigOptions two;
    two.channels = 2;
    Rig rig(kArea, 20, two);
    ecpri_test::OutputCapture out;
    // This goes to channel 0's port but carries channel 1's id: the id in the header, not the
    // port, decides which queue a packet joins.
    rig.send_iq(0, st::ramp_bytes(0, 10), false, std::nullopt, 0, rig.board().host_id(1));
    rig.send_iq(0, st::ramp_bytes(0, 10), false, std::nullopt, 0, 0x0BAD);
    Bytes buf(80);
    pkt_info_st info{};
    // Neither datagram belongs to channel 0, so the call runs into its time-out. Those 100 ms also
    // give the driver time to sort both before the output and the other queue are checked.
    EXPECT_EQ(receive(rig, buf, 80, info, 0, 100), -19);
    EXPECT_EQ(ecpri_test::count_of(out.take(), "error in destiation id "), 1);
    EXPECT_EQ(st::queued(rig.ch(1).rx_channel.rxstream_worker.rxiqpkt_queue), 1u);

    // The packet moved to channel 1's queue is delivered by a normal call on that channel.
    void *bufs[2] = {buf.data(), nullptr};
    EXPECT_EQ(rx_streamer(&rig.ch(1), bufs, 80, &info, 0, 100, RAW8X1), 80);
    EXPECT_EQ(buf, st::ramp_bytes(0, 10));
}

// Faults of the board's RX stream: each gives the sequence messages it should, and the stream
// goes on with the packets that arrive.
TEST(RxStreamer, LostDuplicatedReorderedAndMisaddressedPacketsAreReportedAndResynchronised) {
    // The last number of each fault is the stream packet it hits. After a mismatch the streamer
    // expects the received id plus one: when packet 3 arrives as 103, it reports 3 against 103,
    // then expects 104 and reports that against 4, after which 5 fits again. The samples are
    // handed out in spite of the mismatch, so `delivered` still lists that packet.
    struct Case {
        const char *name;
        boardsim::FaultSpec fault;
        std::vector<uint16_t> delivered;  // stream packets the streamer hands out, in order
        std::vector<std::string> messages;
    };
    const std::string gap = "rx_channel seqnum error ";
    const Case cases[] = {
        {"drop", {boardsim::FaultKind::Drop, 0, 1, 2}, {0, 1, 3, 4, 5}, {gap + "expd2 recvd3 \n"}},
        {"duplicate",
         {boardsim::FaultKind::Duplicate, 0, 1, 2},
         {0, 1, 2, 2, 3, 4, 5},
         {gap + "expd3 recvd2 \n"}},
        {"reorder",
         {boardsim::FaultKind::Reorder, 0, 1, 1},
         {0, 2, 1, 3, 4, 5},
         {gap + "expd1 recvd2 \n", gap + "expd3 recvd1 \n", gap + "expd2 recvd3 \n"}},
        {"wrong sequence",
         {boardsim::FaultKind::WrongSequence, 100, 1, 3},
         {0, 1, 2, 3, 4, 5},
         {gap + "expd3 recvd103 \n", gap + "expd104 recvd4 \n"}},
        {"wrong ids",
         {boardsim::FaultKind::WrongIds, 0, 1, 3},
         {0, 1, 2, 4, 5},
         {"error in destiation id ", gap + "expd3 recvd4 \n"}},
    };
    uint8_t index = 30;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(kArea, index++);
        // The fault has to be in place before the source starts, because it is aimed at one of the
        // first packets of the stream.
        rig.board().faults().set(boardsim::Stream::RxIq, c.fault);
        ecpri_test::OutputCapture out;
        rig.board().rx_source(0).start(packets_of(10, 60));
        ASSERT_TRUE(rig.board().rx_source(0).wait_done(2000ms));
        std::vector<uint16_t> seen;
        Bytes buf(80);
        pkt_info_st info{};
        // Each packet is exactly 80 bytes, so one call takes one packet; the loop ends when 100 ms
        // pass without another.
        while (receive(rig, buf, 80, info, 0, 100) == 80) {
            // Packet n of the stream carries frames 10 n .. 10 n + 9.
            uint16_t i0 = static_cast<uint16_t>(buf[0] << 8 | buf[1]);
            seen.push_back(static_cast<uint16_t>(i0 / 20));
        }
        EXPECT_EQ(seen, c.delivered);
        const std::string text = out.take();
        // The search resumes behind the last match, so the messages must appear in the listed
        // order and a repeated one is not matched twice.
        size_t pos = 0;
        for (const std::string &m : c.messages) {
            const size_t at = text.find(m, pos);
            EXPECT_NE(at, std::string::npos) << "missing, in order: " << m << "\n" << text;
            pos = at == std::string::npos ? pos : at + m.size();
        }
        // Counts the expected sequence messages by their prefix. Comparing that with the count in
        // the output makes an extra report fail as well: "wrong ids" lists two messages, of which
        // one is a sequence gap.
        const auto gaps = std::count_if(c.messages.begin(), c.messages.end(),
                                        [&](const std::string &m) { return m.rfind(gap, 0) == 0; });
        EXPECT_EQ(ecpri_test::count_of(text, gap), gaps) << text;
    }
}

// Malformed datagrams from the board: reported by the packet reader, never read beyond what
// arrived, and the stream goes on.
TEST(RxStreamer, MalformedPacketsAreDroppedOrCutToWhatArrived) {
    struct Case {
        const char *name;
        boardsim::FaultSpec fault;
        const char *message;
        uint32_t first_packet_bytes;  // samples the streamer takes from the changed packet
    };
    // Zero in the last column means that the changed packet is dropped whole. The over-claimed one
    // is kept, but only with the 8176 bytes that really arrived, not the 64 more that its header
    // announces.
    const Case cases[] = {
        {"over-claimed length",
         {boardsim::FaultKind::OverClaim, 64, 1, 0},
         "something went wrong in packet length",
         8176},
        {"wrong revision", {boardsim::FaultKind::WrongMagic, 0, 1, 0}, "wrong packet recived", 0},
        {"unknown type", {boardsim::FaultKind::UnknownType, 0, 1, 0}, "wrong packet recived", 0},
        {"short", {boardsim::FaultKind::Short, 0, 1, 0}, "", 0},
    };
    uint8_t index = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(kArea, index++);
        rig.board().faults().set(boardsim::Stream::RxIq, c.fault);
        ecpri_test::OutputCapture out;
        rig.board().rx_source(0).start(packets_of(1022, 2044));
        ASSERT_TRUE(rig.board().rx_source(0).wait_done(2000ms));
        // The buffer has room for 64 bytes beyond two full packets, and the 0xEE fill makes a
        // write into that room visible.
        Bytes buf(2 * kFullPacket + 64, 0xEE);
        pkt_info_st info{};
        // The length asked for is more than the stream holds, so the call ends by its time-out and
        // returns what it has gathered, not -19.
        const int64_t got = receive(rig, buf, 2 * kFullPacket + 64, info, 0, 200);
        const uint32_t expected = c.first_packet_bytes + kFullPacket;
        EXPECT_EQ(got, expected);
        const Bytes wire = st::ramp_bytes(0, 2044);
        // When the first packet was dropped, the buffer starts with the second one, which begins
        // at byte 8176 of the ramp.
        if (c.first_packet_bytes == 0) {
            EXPECT_TRUE(
                std::equal(buf.begin(), buf.begin() + kFullPacket, wire.begin() + kFullPacket));
        } else {
            EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + expected, wire.begin()));
        }
        EXPECT_TRUE(std::all_of(buf.begin() + expected, buf.end(), [](uint8_t b) {
            return b == 0xEE;
        })) << "nothing written past the bytes that arrived";
        EXPECT_NE(out.take().find(c.message), std::string::npos);
    }
}

// Twenty channels asked for: the driver works with the sixteen an object has room for, and the
// read worker sorts packets to the last of them.
TEST(RxStreamer, MoreChannelsThanAnObjectHasAreCutToSixteen) {
    constexpr uint8_t kChannelsArea = 87;
    constexpr unsigned kLast = ECPRI_MAX_CHANNELS - 1;
    // Capturing has to begin before the rig is built, because the queue names are printed while
    // the driver starts.
    ecpri_test::OutputCapture out;
    st::RigOptions options;
    options.channels = ECPRI_MAX_CHANNELS;
    // This runs after the sixteen channels have received their addresses and before the start, so
    // only the channel count is out of range.
    options.configure = [](ecpri_driver_st &d) { d.block_node.n_channels = 20; };
    Rig rig(kChannelsArea, 40, options);
    std::string printed;
    // Output is collected over several polls, since the lines may come in pieces; the awaited name
    // marks that queue creation has got far enough to count the lines below.
    ASSERT_TRUE(st::eventually([&] {
        printed += out.take();
        return printed.find("pktchn_rtcack_queue") != std::string::npos;
    }));
    EXPECT_EQ(ecpri_test::count_of(printed, "create queue: pktchn_fciq_queue["),
              static_cast<int>(ECPRI_MAX_CHANNELS));
    // The highest channel index is used because an error in the cut to sixteen would show there
    // first.
    rig.send_iq(0, Bytes(64, 0x11), true, std::nullopt, kLast);
    Bytes buf(64);
    pkt_info_st info{};
    void *bufs[2] = {buf.data(), nullptr};
    EXPECT_EQ(rx_streamer(&rig.ch(kLast), bufs, 64, &info, 0, 2000, RAW8X1), 64);
    EXPECT_EQ(buf, Bytes(64, 0x11));
}

}  // namespace
