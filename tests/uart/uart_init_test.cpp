// Set-up of the UART through the tunnel: the divider from the board clock, refused baud rates,
// the drain of junk at init, an unreachable board and a far side that never stops sending.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "stdout_capture.h"
#include "tunnel_rig.h"

namespace {

using boardsim::FaultKind;
using boardsim::Stream;
using ecpri_test::count_of;
using uart_test::TunnelRig;

constexpr uint8_t kArea = 130;

// ecuart_init's result and what it printed.
std::pair<int, std::string> init_printing(TunnelRig &rig, struct ecuart_init init) {
    // The capture ends with this function, so a failed expectation in the caller is printed as
    // usual.
    ecpri_test::OutputCapture out;
    const int rc = ecuart_init(rig.s(), init);
    return {rc, out.take()};
}

TEST(UartInit, ProgramsTheDividerFromTheBoardClock) {
    // The low 16 bits of the word are the clock divided by the baud, rounded down: 100,000,000 /
    // 9600 = 10416 = 0x28B0, and 125,000,000 / 57600 = 2170 = 0x87A. Bit 0 of the flags becomes
    // bit 16 of the word; the row with 0xFFFFFFFE shows that the other flag bits are dropped.
    struct Case {
        uint32_t clock;
        uint16_t baud;
        uint32_t flags;
        uint32_t word;
        const char *printed;
    } cases[] = {
        {100000000, 9600, 0, 0x28B0, "wrting uart ctrs:28b0 \n"},
        {100000000, 9600, 1, 0x128B0, "wrting uart ctrs:128b0 \n"},
        {100000000, 9600, 0xFFFFFFFE, 0x28B0, "wrting uart ctrs:28b0 \n"},
        {125000000, 57600, 0, 2170, "wrting uart ctrs:87a \n"},
    };
    for (const auto &c : cases) {
        boardsim::UartConfig cfg;
        cfg.clock_hz = c.clock;
        // A new rig for each row, since the clock is fixed when the core is built and the write
        // count must start from zero.
        TunnelRig rig(kArea, cfg);
        const auto [rc, text] = init_printing(rig, {c.flags, c.baud});
        EXPECT_EQ(rc, 0);
        // The control write may reach the board after init has returned, so the count is polled
        // before the word is compared.
        EXPECT_TRUE(ecpri_test::eventually([&] { return rig.uart().stats().control_writes == 1; }));
        EXPECT_EQ(rig.uart().stats().control, c.word) << c.printed;
        EXPECT_EQ(count_of(text, c.printed), 1) << text;
        EXPECT_EQ(count_of(text, "uart ctrs wrfree:64 rdfull:0 clkdiv:"), 2) << text;
        EXPECT_EQ(count_of(text, "buf_read_"), 0);
        // The mask removes the flag in bit 16; 0x128B0 still gives 100,000,000 / 10416 = 9600.
        EXPECT_EQ(rig.uart().baud(), c.clock / (c.word & 0xFFFF));
    }
}

TEST(UartInit, RefusesABaudItCannotProgram) {
    TunnelRig rig(kArea);
    // 0 has no quotient, 1 would need a divider of 100,000,000, and 1525 lies just below the
    // limit: 1526 gives 65,530, which fits in 16 bits.
    for (const uint16_t baud : {0, 1, 1525}) {  // 1525: a divider of 65,573
        const auto [rc, text] = init_printing(rig, {0, baud});
        EXPECT_EQ(rc, ECUART_ERR_RANGE) << baud;
        EXPECT_EQ(count_of(text, "wrting uart ctrs"), 0);
    }
    EXPECT_EQ(rig.uart().stats().control_writes, 0u);
    EXPECT_EQ(rig.uart().baud(), 9600u) << "the divider in force stays";
}

TEST(UartInit, DrainsJunkAndPrintsEachByte) {
    TunnelRig rig(kArea);
    uart_test::Bytes junk;
    for (int i = 0; i < 40; ++i) {
        // A to Z, then A to N, so that a printed letter tells which byte was taken.
        junk.push_back(static_cast<uint8_t>('A' + i % 26));
    }
    rig.uart().preload_rx(junk);
    const auto [rc, text] = init_printing(rig, {0, 9600});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(count_of(text, "buf_read_"), 40) << text;
    // Two rounds: 32 bytes, then the 8 left.
    EXPECT_EQ(count_of(text, "buf_read_[31] F 0x46 \n"), 1) << text;
    // The printed index starts again in each round. Byte 31 is 31 % 26 = 5, an F; byte 32 is a G
    // at index 0 of the second round, and byte 39 is an N at index 7.
    EXPECT_EQ(count_of(text, "buf_read_[0] A 0x41 \n"), 1);
    EXPECT_EQ(count_of(text, "buf_read_[0] G 0x47 \n"), 1);
    EXPECT_EQ(count_of(text, "buf_read_[7] N 0x4e \n"), 1);
    // Only the first round gets as far as index 8; a second match would mean that the 8-byte round
    // read too much.
    EXPECT_EQ(count_of(text, "buf_read_[8]"), 1);
    // One status line shows the 40 bytes before the drain, the other the empty buffer after it.
    EXPECT_EQ(count_of(text, "uart ctrs wrfree:64 rdfull:40"), 1);
    EXPECT_EQ(count_of(text, "uart ctrs wrfree:64 rdfull:0 "), 1);
    EXPECT_EQ(rig.uart().rx_fill(), 0u);
}

TEST(UartInit, UnreachableBoardIsReportedAndTheDrainEnds) {
    // Replies fail from the first status read, from the clock read, inside the drain, and at
    // the status read after a drain round.
    for (const uint32_t skip : {0u, 1u, 2u, 5u}) {
        TunnelRig rig(kArea);
        rig.uart().preload_rx(uart_test::Bytes(40, 'x'));
        rig.board().faults().set(Stream::EtherboneReply, {FaultKind::Drop, 0, UINT32_MAX, skip});
        const auto [rc, text] = init_printing(rig, {0, 9600});
        EXPECT_EQ(rc, ECUART_ERR_LINK) << "skip " << skip;
        EXPECT_EQ(count_of(text, "uart not answering"), 1) << text;
        // 40 bytes are waiting, but replies stop by the end of the first round at the latest, so
        // no more than its 32 bytes may be printed.
        EXPECT_LE(count_of(text, "buf_read_"), 32);
    }
}

TEST(UartInit, AWordClaimingMoreThanItsRegisterFailsTheDrain) {
    TunnelRig rig(kArea);
    // One full round of 32 with 2 bytes left over.
    rig.uart().preload_rx(uart_test::Bytes(34, 'y'));
    rig.uart().set_overclaim(true);  // the 2-byte register for the last two places hands out 3
    const auto [rc, text] = init_printing(rig, {0, 9600});
    EXPECT_EQ(rc, ECUART_ERR_LINK);
    EXPECT_EQ(count_of(text, "uart not answering"), 1);
}

TEST(UartInit, AFarSideThatNeverStopsSendingEndsTheDrain) {
    TunnelRig rig(kArea);
    rig.uart().preload_rx(uart_test::Bytes(10, 'j'));
    // At ten bits a byte, 9,600 baud carries 960 bytes a second, so 5000 bytes last about 5.2 s
    // and keep arriving while init drains.
    rig.uart().from_peer(uart_test::Bytes(5000, 'k'));  // over 5 s of bytes at 9,600 baud
    const auto [rc, text] = init_printing(rig, {0, 9600});
    // Reaching the round limit is not an error: init still returns 0 and prints its second status
    // line. 16 rounds of at most 32 bytes take no more than 512.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(count_of(text, "uart receive drain stopped after 16 rounds"), 1) << text;
    EXPECT_EQ(count_of(text, "uart ctrs wrfree"), 2);
}

TEST(UartInit, HandleWithoutTheSignatureTouchesNothing) {
    TunnelRig rig(kArea);
    // A driver object on which nothing has set the signature; the loop tries it after a null
    // handle.
    const auto unsigned_obj = std::make_unique<ecpri_driver_st>();
    for (RavarOVIState *s : {static_cast<RavarOVIState *>(nullptr), unsigned_obj.get()}) {
        // The sevens are markers: one that is still there after the call shows that a refused
        // status read leaves the caller's struct alone.
        struct ecuart_status st {
            7, 7, 7
        };
        uint8_t buf[4] = {};
        int results[4];
        std::string text;
        {
            ecpri_test::OutputCapture out;
            results[0] = ecuart_init(s, {0, 9600});
            results[1] = ecuart_status(s, &st);
            results[2] = ecuart_read(s, buf, 4, 5);
            results[3] = ecuart_write(s, buf, 4, 5);
            text = out.take();
        }
        // Checked after the capture has ended, so that failure messages are not swallowed by it.
        for (const int rc : results) {
            EXPECT_EQ(rc, ECUART_ERR_HANDLE);
        }
        EXPECT_EQ(st.rdbuf_full, 7u);
        // One message from each of the four calls.
        EXPECT_EQ(
            count_of(text, "RavarOVIState obj not allocated or wrong *S run msdr_open before\n"),
            4);
    }
    // None of the refused calls may have caused an access on the board's bus.
    EXPECT_TRUE(rig.board().bus().access_log().empty());
}

}  // namespace
