// Bytes through the tunnel against the simulated UART: both ways at the line's pace and in
// instant mode, the register each read picks, full and empty FIFOs, time-outs, a lost link and
// words that claim more bytes than their register holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stdout_capture.h"
#include "tunnel_rig.h"

namespace {

using boardsim::FaultKind;
using boardsim::Stream;
using boardsim::UartConfig;
using uart_test::Bytes;
using uart_test::TunnelRig;

constexpr uint8_t kArea = 131;

// The values run 1, 8, 15 and so on, modulo 256. As 7 is odd, no value repeats within 256 bytes,
// so a lost or swapped byte shows up in a comparison.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return b;
}

UartConfig instant() {
    UartConfig c;
    c.instant = true;
    return c;
}

// The data registers read, in order.
std::vector<uint32_t> data_reads(boardsim::Board &board) {
    std::vector<uint32_t> regs;
    for (const auto &a : board.bus().access_log()) {
        // The range check relies on DATA3 having the lowest address of the three and DATA1 the
        // highest. Writes are left out because the tunnel also sends through DATA3.
        if (!a.write && a.addr >= ECUART_REG_DATA3 && a.addr <= ECUART_REG_DATA1) {
            regs.push_back(a.addr);
        }
    }
    return regs;
}

// Reads until `n` bytes came or the call gives up.
Bytes read_bytes(RavarOVIState *s, uint32_t n, uint16_t timeout_ms) {
    Bytes buf(n);
    const int32_t got = ecuart_read(s, buf.data(), n, timeout_ms);
    buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return buf;
}

struct Pace {
    const char *name;
    bool instant;
    uint16_t baud;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, in place
// of a dump of its bytes.
void PrintTo(const Pace &p, std::ostream *os) {
    *os << p.name;
}

class UartBothWays : public testing::TestWithParam<Pace> {};

TEST_P(UartBothWays, AnEchoingPeerReturnsEveryByteInOrder) {
    UartConfig cfg;
    cfg.instant = GetParam().instant;
    TunnelRig rig(kArea, cfg);
    {
        ecpri_test::OutputCapture quiet;
        ASSERT_EQ(ecuart_init(rig.s(), {0, GetParam().baud}), 0);
    }
    boardsim::UartCore &uart = rig.uart();
    uart.connect([&uart](uint8_t b) { uart.from_peer(&b, 1); });
    // Request and reply in turns, as Modbus uses the tunnel: each fits the RX FIFO.
    for (int round = 0; round < 3; ++round) {
        // The lengths 50, 51 and 52 leave 2, 0 and 1 bytes after whole three-byte words, so the
        // rounds cover each size of last word. Their sum is the 153 bytes checked at the end.
        const Bytes data = pattern(50 + round);
        EXPECT_EQ(ecuart_write(rig.s(), data.data(), 50 + round, 2000), 50 + round);
        EXPECT_EQ(read_bytes(rig.s(), 50 + round, 2000), data) << "round " << round;
    }
    const auto st = uart.stats();
    EXPECT_EQ(st.tx_overflows, 0u);
    EXPECT_EQ(st.rx_overruns, 0u);
    EXPECT_EQ(st.to_peer, 153u);
}

INSTANTIATE_TEST_SUITE_P(Paces, UartBothWays,
                         testing::Values(Pace{"Instant", true, 9600}, Pace{"Baud9600", false, 9600},
                                         Pace{"Baud57600", false, 57600}),
                         [](const auto &info) { return std::string(info.param.name); });

// DATA3 serves while three or more bytes are wanted, DATA2 for two and DATA1 for one. A read of 5
// takes three bytes and then two; a read of 4 takes three and then one. The cases share one rig,
// so the log is cleared after each preload to keep only that read's accesses.
TEST(UartRead, ChoosesTheRegisterByTheBytesStillWanted) {
    struct Case {
        uint32_t length;
        std::vector<uint32_t> regs;
    } cases[] = {
        {5, {ECUART_REG_DATA3, ECUART_REG_DATA2}},
        {4, {ECUART_REG_DATA3, ECUART_REG_DATA1}},
        {2, {ECUART_REG_DATA2}},
        {1, {ECUART_REG_DATA1}},
        {9, {ECUART_REG_DATA3, ECUART_REG_DATA3, ECUART_REG_DATA3}},
    };
    TunnelRig rig(kArea, instant());
    for (const auto &c : cases) {
        const Bytes data = pattern(c.length);
        rig.uart().preload_rx(data);
        rig.board().bus().clear_log();
        EXPECT_EQ(read_bytes(rig.s(), c.length, 10), data) << c.length;
        EXPECT_EQ(data_reads(rig.board()), c.regs) << c.length;
        EXPECT_EQ(rig.accesses(false, ECUART_REG_CTRL), 0) << "no status read while bytes come";
    }
}

// One data read finds nothing, and from then on only the status is polled: a timeout of 50 gives
// 51 polls. The data register is not read again while the status shows no bytes.
TEST(UartRead, ASilentDeviceEndsAfterTimeoutPlusOneWaits) {
    TunnelRig rig(kArea, instant());
    uint8_t buf[8];
    EXPECT_EQ(ecuart_read(rig.s(), buf, 8, 50), 0);
    EXPECT_EQ(data_reads(rig.board()).size(), 1u);
    EXPECT_EQ(rig.accesses(false, ECUART_REG_CTRL), 51);
}

TEST(UartRead, BytesArrivingDuringTheWaitAreTakenAndTheWaitsAddUp) {
    TunnelRig rig(kArea);  // 9,600 baud: about one byte per wait
    rig.uart().from_peer(pattern(6));
    EXPECT_EQ(read_bytes(rig.s(), 6, 1000), pattern(6));
    // Part-way: fewer bytes than asked when the waits run out (400 bytes take about 420 ms on
    // the line, far more than ten waits even on a slow, instrumented build).
    rig.uart().from_peer(pattern(400));
    // The ten waits are a total for the call and do not start afresh when a byte arrives.
    // Otherwise the steady stream would let all 400 bytes through. What did arrive must be an
    // unbroken start of the data.
    const Bytes got = read_bytes(rig.s(), 400, 10);
    const Bytes sent = pattern(400);
    EXPECT_LT(got.size(), 400u);
    EXPECT_EQ(got, Bytes(sent.begin(), sent.begin() + static_cast<long>(got.size())));
}

// A word claiming more bytes than are still wanted is refused whole. Lengths 1 and 2 fail on their
// first word, so there is nothing to return but the error. Lengths 4 and 5 keep the first three
// bytes and stop at the second word, while 6 takes two full words. The four extra 0xCC bytes
// reveal any write past the length.
TEST(UartRead, NeverWritesPastTheBufferNorReturnsMoreThanAsked) {
    struct Case {
        uint32_t length;
        int32_t result;  // with every data register handing out three bytes
    } cases[] = {{1, ECUART_ERR_LINK}, {2, ECUART_ERR_LINK}, {4, 3}, {5, 3}, {6, 6}};
    for (const auto &c : cases) {
        TunnelRig rig(kArea, instant());
        rig.uart().preload_rx(pattern(12));
        rig.uart().set_overclaim(true);
        std::vector<uint8_t> buf(c.length + 4, 0xCC);
        ecpri_test::OutputCapture quiet;
        EXPECT_EQ(ecuart_read(rig.s(), buf.data(), c.length, 10), c.result) << c.length;
        for (size_t i = c.length; i < buf.size(); ++i) {
            EXPECT_EQ(buf[i], 0xCC) << "byte " << i << " past a length of " << c.length;
        }
    }
}

// Each reply that still comes carries a three-byte word, and all later ones are dropped. Bytes
// already received outrank the error: it is returned only when the very first reply is lost.
TEST(UartRead, ALostLinkEndsTheReadWithTheBytesGot) {
    struct Case {
        uint32_t skip;  // replies that still come
        int32_t result;
    } cases[] = {{0, ECUART_ERR_LINK}, {1, 3}, {2, 6}};
    for (const auto &c : cases) {
        TunnelRig rig(kArea, instant());
        rig.uart().preload_rx(pattern(6));
        rig.board().faults().set(Stream::EtherboneReply, {FaultKind::Drop, 0, UINT32_MAX, c.skip});
        uint8_t buf[10];
        ecpri_test::OutputCapture quiet;
        EXPECT_EQ(ecuart_read(rig.s(), buf, 10, 0), c.result) << "skip " << c.skip;
    }
}

TEST(UartWrite, SendsThreeBytesPerWordWhileThreePlacesAreKnownFree) {
    TunnelRig rig(kArea, instant());
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(ecuart_write(rig.s(), data, 8, 10), 8);
    ASSERT_TRUE(rig.peer().wait_for(8));
    EXPECT_EQ(rig.peer().bytes(), Bytes(data, data + 8));
    std::vector<uint32_t> words;
    for (const auto &a : rig.board().bus().access_log()) {
        if (a.write) {
            words.push_back(a.value);
        }
    }
    // The top byte flags which data bytes are valid: 07 for three, 06 for the two left at the end,
    // which sit in the upper places with the lowest byte zero. One status read covers all three
    // words, so the free count is not fetched again for each word.
    EXPECT_EQ(words, (std::vector<uint32_t>{0x07010203, 0x07040506, 0x06070800}));
    EXPECT_EQ(rig.accesses(false, ECUART_REG_CTRL), 1);
}

// With a depth of 2 the FIFO can never show three free places, so not even a single byte is sent.
// A timeout of 5 allows six waits, which with the first look makes seven status reads.
TEST(UartWrite, WaitsWhileTwoPlacesOrFewerAreFree) {
    UartConfig cfg = instant();
    cfg.tx_depth = 2;
    TunnelRig rig(kArea, cfg);
    const uint8_t one = 0x55;
    EXPECT_EQ(ecuart_write(rig.s(), &one, 1, 5), 0);
    EXPECT_EQ(rig.accesses(true, ECUART_REG_DATA3), 0);
    EXPECT_EQ(rig.accesses(false, ECUART_REG_CTRL), 7);  // the first, then one per wait
}

TEST(UartWrite, AFullFifoIsRefilledAsTheLineDrainsIt) {
    TunnelRig rig(kArea);
    {
        ecpri_test::OutputCapture quiet;
        ASSERT_EQ(ecuart_init(rig.s(), {0, 57600}), 0);
    }
    const Bytes data = pattern(250);
    // At 57,600 baud 250 bytes need about 43 ms on the line, yet a timeout of 0 is enough. The
    // limit therefore can't be a total for the whole write, as it is for a read.
    EXPECT_EQ(ecuart_write(rig.s(), data.data(), 250, 0), 250);
    ASSERT_TRUE(rig.peer().wait_for(250));
    EXPECT_EQ(rig.peer().bytes(), data);
    EXPECT_EQ(rig.uart().stats().tx_overflows, 0u);
}

TEST(UartWrite, AStoppedLineTimesOutWithWhatFitted) {
    TunnelRig rig(kArea);
    rig.board().bus().write(ECUART_REG_CTRL, 0);  // divider 0: nothing leaves the FIFO
    const Bytes data = pattern(100);
    // 63 bytes are 21 full words. After them fewer than three places are free, so no further word
    // is sent and the call returns the count so far.
    EXPECT_EQ(ecuart_write(rig.s(), data.data(), 100, 20), 63);
    EXPECT_TRUE(ecpri_test::eventually([&] { return rig.uart().tx_fill() == 63; }));
    EXPECT_EQ(rig.uart().stats().tx_overflows, 0u);
}

TEST(UartWrite, ALostLinkEndsTheWrite) {
    TunnelRig rig(kArea, instant());
    rig.board().faults().set(Stream::EtherboneReply, {FaultKind::Drop});
    const Bytes data = pattern(4);
    ecpri_test::OutputCapture quiet;
    EXPECT_EQ(ecuart_write(rig.s(), data.data(), 4, 0), ECUART_ERR_LINK);
    // Without the status reply the number of free places is unknown, so no data word may go out.
    EXPECT_EQ(rig.accesses(true, ECUART_REG_DATA3), 0);
}

TEST(UartStatus, ReportsFillLevelsSaturatingAt255AndALostLink) {
    UartConfig cfg = instant();
    cfg.rx_depth = 300;
    cfg.tx_depth = 300;
    TunnelRig rig(kArea, cfg);
    rig.uart().preload_rx(Bytes(300, 1));
    struct ecuart_status st {};
    EXPECT_EQ(ecuart_status(rig.s(), &st), 0);
    EXPECT_EQ(st.rdbuf_full, 255u);
    EXPECT_EQ(st.wrbuf_free, 255u);
    EXPECT_EQ(st.clk_div, 10416);
    rig.board().faults().set(Stream::EtherboneReply, {FaultKind::Drop});
    ecpri_test::OutputCapture quiet;
    // The struct still holds 255 in both levels from the first call, so the zeros below prove that
    // the failed call overwrites them.
    EXPECT_EQ(ecuart_status(rig.s(), &st), ECUART_ERR_LINK);
    EXPECT_EQ(st.rdbuf_full, 0u) << "a failed read is not 255 bytes waiting";
    EXPECT_EQ(st.wrbuf_free, 0u);
}

}  // namespace
