// The SPI master's two flavours against the simulated board: control words, byte order of
// every length, the done poll and its limit, a board that does not answer, loopback, and the
// AD9361 model's registers reached through the transceiver flavour.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "spi_rig.h"
#include "stdout_capture.h"

namespace {

using boardsim::BusAccess;
using spi_test::Bytes;
using spi_test::kCtrl1;
using spi_test::kCtrl2;
using spi_test::kMiso0;
using spi_test::kMiso1;
using spi_test::PatternDevice;
using spi_test::SpiRig;

// The send word as the board must see it: byte k in bits 63-8k down to 56-8k.
uint64_t word_of(const Bytes &b) {
    // Bytes are packed from the top down and the rest stays 0: 0x12 0x34 0x56 0x78 gives
    // 0x1234567800000000. With more than 8 bytes the shift count would wrap, so callers must stay
    // within 8.
    uint64_t w = 0;
    for (size_t k = 0; k < b.size(); ++k) {
        // The byte is widened before the shift, because a shift by up to 56 does not fit an int.
        w |= uint64_t{b[k]} << (56 - 8 * k);
    }
    return w;
}

Bytes pattern(uint8_t first, size_t n) {
    // Consecutive values make a swapped, lost or shifted byte visible: pattern(0x11, 3) is 0x11
    // 0x12 0x13.
    Bytes b(n);
    for (size_t k = 0; k < n; ++k) {
        b[k] = static_cast<uint8_t>(first + k);
    }
    return b;
}

// Keeps the order of the writes and drops the reads, so done polls and sync reads do not disturb a
// comparison.
std::vector<std::pair<uint32_t, uint32_t>> writes_of(const std::vector<BusAccess> &log) {
    std::vector<std::pair<uint32_t, uint32_t>> w;
    for (const auto &a : log) {
        if (a.write) {
            w.emplace_back(a.addr, a.value);
        }
    }
    return w;
}

uint16_t ad9361_command(bool write, unsigned count, uint32_t addr) {
    // Bit 15 marks a write, the bits from 12 up hold the count less one, and the low 10 bits the
    // address. A read of one register at 0x37 is 0x0037; a write of six from 0x3FE is 0xD3FE. The
    // count must be 1 to 8, as 0 would wrap.
    return static_cast<uint16_t>((write ? 0x8000 : 0) | (count - 1) << 12 | (addr & 0x3FF));
}

TEST(SpiMaster, EveryLengthInBothFlavoursKeepsTheByteOrder) {
    SpiRig rig(1);
    PatternDevice board_dev(0xA0, 0);
    PatternDevice chip_dev(0xC0, 1);
    rig.spi().attach(5, board_dev);
    rig.spi().attach(2, chip_dev);  // in place of the AD9361 model
    litespi_device board_spi = rig.board_device(5, 0);
    spi_device chip_spi = rig.ad9361_device();

    for (const bool ad9361 : {false, true}) {
        for (uint8_t n = 1; n <= 8; ++n) {
            SCOPED_TRACE(std::string(ad9361 ? "AD9361 " : "board ") + std::to_string(n));
            // Empties the log so that it holds the accesses of this one transfer.
            rig.board().bus().clear_log();
            const Bytes sent = pattern(0x11, n);
            // The transfer works in place and overwrites data with the answer, so the bytes sent
            // are kept apart for the checks.
            Bytes data = sent;
            const int32_t r = ad9361 ? ecpri_spi_read(&chip_spi, data.data(), n)
                                     : mboard_axilite_spi_read(&board_spi, data.data(), n);
            ASSERT_EQ(r, 0);
            // The length in bits sits from bit 20 up, the chip select at the bottom and the phase
            // in the top two bits. Three bytes on the board flavour give 0x40000005 | 24 << 20 =
            // 0x41800005.
            const uint32_t control =
                (ad9361 ? 0x80000002u : 0x40000005u) | static_cast<uint32_t>(8 * n) << 20;
            const uint64_t word = word_of(sent);
            // The order counts too: control word, low word, high word. For three bytes the high
            // word is 0x11121300 and the low word 0, so data reaches MISO0 from the fifth byte on.
            const std::vector<std::pair<uint32_t, uint32_t>> expected = {
                {kCtrl2, control},
                {kMiso0, static_cast<uint32_t>(word)},
                {kMiso1, static_cast<uint32_t>(word >> 32)}};
            EXPECT_EQ(writes_of(rig.bus_log()), expected);
            const boardsim::SpiTransfer t = rig.spi().transfers().back();
            EXPECT_EQ(t.chip_select, ad9361 ? 2 : 5);
            EXPECT_EQ(t.bits, 8u * n);
            EXPECT_EQ(t.mosi, sent);
            // Checks the bytes at the device as well as in the core's record, which would differ
            // if the wrong device had been selected.
            EXPECT_EQ((ad9361 ? chip_dev : board_dev).seen().back(), sent);
            EXPECT_EQ(data, pattern(ad9361 ? 0xC0 : 0xA0, n));
        }
    }
    EXPECT_TRUE(rig.spi().breaches().empty());
}

TEST(SpiMaster, FourBytesFillTheHighWordAndThreeReceivedBytesComeFromTheLowEnd) {
    SpiRig rig(2);
    PatternDevice dev(0x00, 1);
    rig.spi().attach(3, dev);
    litespi_device spi = rig.board_device(3);
    Bytes four = {0x12, 0x34, 0x56, 0x78};
    ASSERT_EQ(mboard_axilite_spi_read(&spi, four.data(), 4), 0);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {kCtrl2, 0x82000003}, {kMiso0, 0}, {kMiso1, 0x12345678}};
    EXPECT_EQ(writes_of(rig.bus_log()), expected);

    // The received word as the registers hold it: MISO1 0, MISO0 0x00A1B2C3.
    PatternDevice answer(0xA1, 1);
    // Takes the place of the first device on chip select 3.
    rig.spi().attach(3, answer);
    Bytes three = {1, 2, 3};
    ASSERT_EQ(mboard_axilite_spi_read(&spi, three.data(), 3), 0);
    // Sent bytes are aligned to the top of the 64-bit word, received ones to the bottom. The
    // master therefore has to pick its three bytes from the low 24 bits, highest first.
    EXPECT_EQ(rig.board().bus().read(kMiso0), 0x00A1A2A3u);
    EXPECT_EQ(rig.board().bus().read(kMiso1), 0u);
    EXPECT_EQ(three, (Bytes{0xA1, 0xA2, 0xA3}));
}

TEST(SpiMaster, ControlWordCarriesChipSelectLengthBitOrderAndPhase) {
    SpiRig rig(3);
    struct Case {
        const char *what;
        uint8_t chip_select, clk_pha, lsbnmsb, bytes;
        uint32_t control;
    };
    // A control word is made of bit 31 for phase 1 or bit 30 for phase 0, bit 29 for least
    // significant bit first, the length from bit 20 and the chip select. The third case is
    // 0x80000000 | 0x20000000 | 8 << 20 | 3 = 0xA0800003.
    const Case cases[] = {
        {"AD9361 single-register access", 2, 1, 0, 3, 0x81800002},
        {"clock chip frame", 1, 0, 0, 4, 0x42000001},
        {"least significant bit first", 3, 1, 1, 1, 0xA0800003},
        {"phase value other than 1 is phase 0", 7, 7, 0, 8, 0x44000007},
        {"lsbnmsb other than 1 is MSB first", 9, 1, 2, 2, 0x81000009},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rig.board().bus().clear_log();
        litespi_device spi = rig.board_device(c.chip_select, c.clk_pha, c.lsbnmsb);
        Bytes data(c.bytes, 0x5A);
        ASSERT_EQ(mboard_axilite_spi_read(&spi, data.data(), c.bytes), 0);
        // The control word is the first write of a transfer, so front() finds it.
        EXPECT_EQ(rig.bus_writes().front().value, c.control);
    }
}

TEST(SpiMaster, SetUpWritesConfigurationAndRejectsClockPolarity) {
    SpiRig rig(4);
    struct Case {
        const char *what;
        uint8_t loopbacken, clk_pol;
        int32_t result;
        std::vector<std::pair<uint32_t, uint32_t>> writes;
    };
    // CTRL2 is set up for 64 bits, phase 1 and chip select 4, which gives 0x84000004. Loopback
    // adds bit 16 to CTRL1. A clock polarity of 1 is refused after CTRL1 has been written, so that
    // case leaves one write behind.
    const Case cases[] = {
        {"plain", 0, 0, 0, {{kCtrl1, 0x0000000A}, {kCtrl2, 0x84000004}}},
        {"loopback", 1, 0, 0, {{kCtrl1, 0x0001000A}, {kCtrl2, 0x84000004}}},
        {"loopback value other than 1", 2, 0, 0, {{kCtrl1, 0x0000000A}, {kCtrl2, 0x84000004}}},
        {"clock polarity 1", 0, 1, -1, {{kCtrl1, 0x0000000A}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rig.board().bus().clear_log();
        litespi_device spi = rig.board_device(4, 1, 0, c.loopbacken);
        // board_device takes no clock polarity, so it is set on the structure before the set-up.
        spi.clk_pol = c.clk_pol;
        EXPECT_EQ(mboard_axilite_spi_init(&spi), c.result);
        // The set-up consists of writes alone. The register read made by sync comes after them, so
        // they have reached the board when the log is compared.
        rig.sync();
        EXPECT_EQ(writes_of(rig.bus_log()), c.writes);
    }
}

TEST(SpiMaster, TransceiverSetUpAlwaysUsesChipSelectTwo) {
    SpiRig rig(5);
    spi_device chip = rig.ad9361_device();
    for (const uint8_t slaveselect : {0, 1, 2, 7}) {
        SCOPED_TRACE(int{slaveselect});
        rig.board().bus().clear_log();
        // Neither the 99 nor the changing slaveselect may leave a trace: the expected writes are
        // the same in each round.
        EXPECT_EQ(ecpri_spi_init(&chip, 99, 1, 0, 0, slaveselect, 0), 0);
        rig.sync();
        const std::vector<std::pair<uint32_t, uint32_t>> expected = {{kCtrl1, 0x0000000A},
                                                                     {kCtrl2, 0x84000002}};
        EXPECT_EQ(writes_of(rig.bus_log()), expected);
    }
    rig.board().bus().clear_log();
    // The fourth argument is the clock polarity. As in the board flavour, 1 is refused after the
    // write to CTRL1.
    EXPECT_EQ(ecpri_spi_init(&chip, 0, 1, 1, 0, 0, 0), -1);
    rig.sync();
    EXPECT_EQ(rig.bus_writes().size(), 1u);
}

TEST(SpiMaster, MoreThanEightBytesAreRefusedWithoutRegisterAccess) {
    SpiRig rig(6);
    litespi_device spi = rig.board_device(3);
    spi_device chip = rig.ad9361_device();
    // The two buffers have different fillers, so a stray store or a copy from one to the other
    // would show.
    Bytes buf(16, 0x77);
    Bytes rx(16, 0x33);
    struct Case {
        const char *what;
        std::function<int32_t()> call;
    };
    // Nine bytes is the smallest count over the limit, and the combined calls reach it as 2 + 7
    // and 5 + 4.
    const Case cases[] = {
        {"9-byte transfer", [&] { return mboard_axilite_spi_read(&spi, buf.data(), 9); }},
        {"255-byte transfer", [&] { return mboard_axilite_spi_read(&spi, buf.data(), 255); }},
        {"2 sent, 7 read",
         [&] { return mboard_axilite_spi_write_then_read(&spi, buf.data(), 2, rx.data(), 7); }},
        {"counts whose sum wraps",
         [&] {
             // In 32 bits 0xFFFFFFFF + 2 is 1, so a check of the sum alone would let this call
             // through.
             return mboard_axilite_spi_write_then_read(&spi, buf.data(), 0xFFFFFFFF, rx.data(), 2);
         }},
        {"AD9361 9-byte transfer", [&] { return ecpri_spi_read(&chip, buf.data(), 9); }},
        {"AD9361 5 sent, 4 read",
         [&] { return ecpri_spi_write_then_read(&chip, buf.data(), 5, rx.data(), 4); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), -1);
    }
    // Without this read, a write still on its way to the board could be missing from the log and
    // go unnoticed.
    rig.sync();
    EXPECT_EQ(rig.bus_log().size(), 1u);  // the sync read alone
    EXPECT_EQ(buf, Bytes(16, 0x77));
    EXPECT_EQ(rx, Bytes(16, 0x33));
}

TEST(SpiMaster, WriteThenReadOfEightBytesIsOneTransfer) {
    SpiRig rig(7);
    PatternDevice dev(0xB0, 1);
    rig.spi().attach(3, dev);
    litespi_device spi = rig.board_device(3);
    const Bytes tx = {0x9A, 0xBC};
    // Two bytes longer than the 6 to be read, so that a store past the end would change the
    // trailing 0xEE.
    Bytes rx(8, 0xEE);
    ASSERT_EQ(mboard_axilite_spi_write_then_read(&spi, tx.data(), 2, rx.data(), 6), 0);
    ASSERT_EQ(rig.spi().transfers().size(), 1u);
    const boardsim::SpiTransfer t = rig.spi().transfers()[0];
    EXPECT_EQ(t.bits, 64u);
    // Compares the two command bytes alone; the six after them are there to clock the answer in.
    EXPECT_EQ(Bytes(t.mosi.begin(), t.mosi.begin() + 2), tx);
    // The device answers from the first byte on with 0xB0, 0xB1 and so forth. What arrives during
    // the two command bytes is dropped, so rx begins at 0xB2.
    EXPECT_EQ(rx, (Bytes{0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xEE, 0xEE}));
}

TEST(SpiMaster, ZeroByteTransferPollsAndStoresNothing) {
    SpiRig rig(8);
    litespi_device spi = rig.board_device(3);
    Bytes data = {0x42};
    // A count of zero is not an error. It still goes through the register writes with a length of
    // 0, and one poll.
    EXPECT_EQ(mboard_axilite_spi_read(&spi, data.data(), 0), 0);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {kCtrl2, 0x80000003}, {kMiso0, 0}, {kMiso1, 0}};
    EXPECT_EQ(writes_of(rig.bus_log()), expected);
    EXPECT_EQ(rig.reads_of(kCtrl1), 1);
    EXPECT_EQ(data, Bytes{0x42});
}

TEST(SpiMaster, DonePollEndsAtTheBitOrAfterSixteenReads) {
    SpiRig rig(9);
    PatternDevice dev(0xD0, 1);
    rig.spi().attach(3, dev);
    litespi_device spi = rig.board_device(3);
    struct Case {
        // Number of CTRL1 reads that find the transfer still running before one finds it done.
        uint32_t busy_polls;
        int32_t result;
        int ctrl1_reads;
    };
    // With 3 busy polls the fourth read sees the bit. With 15 the sixteenth and last one does, and
    // with 16 the limit is reached first, which gives -19.
    const Case cases[] = {
        {0, 0, 1}, {3, 0, 4}, {15, 0, 16}, {16, -19, 16}, {boardsim::kSpiNeverDone, -19, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.busy_polls);
        rig.spi().set_busy_polls(c.busy_polls);
        rig.board().bus().clear_log();
        Bytes data = {1, 2, 3};
        EXPECT_EQ(mboard_axilite_spi_read(&spi, data.data(), 3), c.result);
        EXPECT_EQ(rig.reads_of(kCtrl1), c.ctrl1_reads);
        // The received word is read and stored whatever the poll found.
        EXPECT_EQ(rig.reads_of(kMiso0), 1);
        EXPECT_EQ(rig.reads_of(kMiso1), 1);
        EXPECT_EQ(data, (Bytes{0xD0, 0xD1, 0xD2}));
    }
}

TEST(SpiMaster, TransferNotDoneLeavesTheReceiveBufferAlone) {
    SpiRig rig(10);
    rig.spi().set_busy_polls(boardsim::kSpiNeverDone);
    spi_device chip = rig.ad9361_device();
    const Bytes tx = {0x00, 0x37};
    // A value the chip would not send by chance here, so an overwritten buffer shows.
    Bytes rx = {0x5C};
    // Unlike the plain transfer in the test above, which stores what it received whatever the poll
    // found, this call copies to rx only after a finished transfer.
    EXPECT_EQ(ecpri_spi_write_then_read(&chip, tx.data(), 2, rx.data(), 1), -19);
    EXPECT_EQ(rx, Bytes{0x5C});
    EXPECT_EQ(rig.reads_of(kCtrl1), 16);
}

// A board that does not answer: every read yields 0xFFFFFFFF, whose bit 28 must not pass
// for a finished transfer.
TEST(SpiMaster, UnansweredControlReadFailsTheTransfer) {
    SpiRig rig(11);
    // Replies are dropped, so the master's register reads fail although the board is running.
    rig.board().faults().set(boardsim::Stream::EtherboneReply, {boardsim::FaultKind::Drop});
    spi_device chip = rig.ad9361_device();
    const Bytes tx = {0x00, 0x37};
    Bytes rx = {0x5C};
    ecpri_test::OutputCapture out;
    EXPECT_EQ(ecpri_spi_write_then_read(&chip, tx.data(), 2, rx.data(), 1), -19);
    const std::string printed = out.take();
    EXPECT_EQ(rx, Bytes{0x5C});
    // An unanswered read ends the poll at once, instead of using up the sixteen tries.
    EXPECT_EQ(rig.reads_of(kCtrl1), 1);
    EXPECT_NE(printed.find("spi transfer failed: ECSPI_CTRL1 read 0xffffffff\n"), std::string::npos)
        << printed;

    litespi_device spi = rig.board_device(3);
    Bytes data = {1, 2};
    // The plain transfer reports the same failure but still fills its buffer, so a caller has to
    // look at the result before using the data.
    EXPECT_EQ(mboard_axilite_spi_read(&spi, data.data(), 2), -19);
    EXPECT_EQ(data, (Bytes{0xFF, 0xFF}));  // what the failed register reads gave
}

TEST(SpiMaster, LoopbackReturnsTheBytesSentAndReachesNoDevice) {
    SpiRig rig(12);
    spi_device chip = rig.ad9361_device();
    // The fifth argument switches loopback on.
    ASSERT_EQ(ecpri_spi_init(&chip, 0, 1, 0, 1, 0, 0), 0);
    const Bytes tx = {0xDE, 0xAD, 0xC0, 0xD3};
    Bytes rx(4, 0x99);
    ASSERT_EQ(ecpri_spi_write_then_read(&chip, tx.data(), 4, rx.data(), 4), 0);
    // Four bytes are sent and four more clocked to read. rx gets the second half, which is zero
    // filler, and not an echo of tx.
    EXPECT_EQ(rx, Bytes(4, 0x00));  // the filler bytes come back

    litespi_device spi = rig.board_device(2);
    Bytes data = {0x01, 0x23, 0x45};
    // No set-up is made for this flavour: loopback is a state of the shared SPI core, so the
    // earlier call applies here as well. The transfer works in place and gets its own bytes back.
    ASSERT_EQ(mboard_axilite_spi_read(&spi, data.data(), 3), 0);
    EXPECT_EQ(data, (Bytes{0x01, 0x23, 0x45}));

    for (const auto &t : rig.spi().transfers()) {
        EXPECT_TRUE(t.loopback);
        EXPECT_EQ(t.device, "");
        EXPECT_EQ(t.miso, t.mosi);
    }
    // Chip select 2 belongs to the transceiver, so without loopback these transfers would have
    // reached it.
    EXPECT_TRUE(rig.board().ad9361().accesses().empty());
}

TEST(SpiMaster, TransceiverFlavourReadsAndWritesTheAd9361Registers) {
    SpiRig rig(13);
    boardsim::Ad9361Model &model = rig.board().ad9361();
    spi_device chip = rig.ad9361_device();
    ASSERT_EQ(ecpri_spi_init(&chip, 0, 1, 0, 0, 1, 0), 0);
    const auto read1 = [&](uint32_t addr) {
        const uint16_t cmd = ad9361_command(false, 1, addr);
        // The command goes out high byte first: 0x0037 becomes 0x00 0x37.
        const Bytes tx = {static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(cmd)};
        // Starts with a value other than those expected, so a read that stores nothing is noticed.
        uint8_t v = 0xEE;
        EXPECT_EQ(ecpri_spi_write_then_read(&chip, tx.data(), 2, &v, 1), 0);
        return v;
    };
    // Takes 1 to 6 values, since the two command bytes count towards the limit of 8 bytes per
    // transfer. Nothing is read back, so the receive buffer may be null.
    const auto write = [&](uint32_t addr, const Bytes &values) {
        const uint16_t cmd = ad9361_command(true, static_cast<unsigned>(values.size()), addr);
        Bytes tx = {static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(cmd)};
        tx.insert(tx.end(), values.begin(), values.end());
        EXPECT_EQ(ecpri_spi_write_then_read(&chip, tx.data(), static_cast<uint32_t>(tx.size()),
                                            nullptr, 0),
                  0);
    };

    EXPECT_EQ(read1(0x37), 0x0A);  // product id
    model.set_temperature(41);
    // The register holds the temperature plus 128, so 41 reads as 169.
    EXPECT_EQ(read1(0x0E), 41 + 128);
    write(0x123, {0x5A});
    EXPECT_EQ(model.peek(0x123), 0x5A);
    EXPECT_EQ(read1(0x123), 0x5A);
    write(0x3FE, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});  // six bytes, the longest access
    EXPECT_EQ(model.peek(0x3FF), 0x02);
    // The address counts upwards: 0x3FE and 0x3FF take the values 1 and 2, then 0x000 to 0x003
    // take 3 to 6.
    EXPECT_EQ(model.peek(0x003), 0x06);  // the address wraps within 10 bits

    // A several-byte read in one transfer: two command bytes, then the registers.
    const uint16_t cmd = ad9361_command(false, 3, 0x3FE);
    // The three zeros are placeholders that clock the registers out and are replaced by the
    // answer.
    Bytes data = {static_cast<uint8_t>(cmd >> 8), static_cast<uint8_t>(cmd), 0, 0, 0};
    ASSERT_EQ(ecpri_spi_read(&chip, data.data(), 5), 0);
    // The chip sends 0 while it receives the command, so the register values start at the third
    // byte.
    EXPECT_EQ(data, (Bytes{0, 0, 0x01, 0x02, 0x03}));

    EXPECT_TRUE(rig.spi().breaches().empty());
    for (const auto &t : rig.spi().transfers()) {
        EXPECT_EQ(t.device, "AD9361");
    }
}

TEST(SpiMaster, Ad9361HeldInResetAnswersNothingAndComesBackAtPowerOn) {
    SpiRig rig(14);
    boardsim::Ad9361Model &model = rig.board().ad9361();
    spi_device chip = rig.ad9361_device();
    // Differs from the power-on value 0x0A, so the last read can tell whether the reset restored
    // the registers.
    model.poke(0x37, 0x55);  // changed since power-on
    const Bytes read_id = {0x00, 0x37};
    const Bytes write_reg = {0x80, 0x40, 0x77};
    uint8_t v = 0xEE;

    mboardaxil_writel(&rig.x(), 0x02000040, 1u << 8);  // RESETB low
    // Makes sure that the reset has taken effect before the first transfer.
    rig.sync();
    // The transfer itself succeeds: a silent chip looks to the master like one that answers 0, and
    // the result 0 does not tell them apart.
    EXPECT_EQ(ecpri_spi_write_then_read(&chip, read_id.data(), 2, &v, 1), 0);
    EXPECT_EQ(v, 0x00);
    EXPECT_EQ(ecpri_spi_write_then_read(&chip, write_reg.data(), 3, nullptr, 0), 0);
    EXPECT_EQ(model.peek(0x40), 0x00);
    EXPECT_TRUE(model.held_in_reset());

    mboardaxil_writel(&rig.x(), 0x02000040, 0);
    EXPECT_EQ(ecpri_spi_write_then_read(&chip, read_id.data(), 2, &v, 1), 0);
    // The power-on value is back, not the 0x55 put in before the reset.
    EXPECT_EQ(v, 0x0A);
    const auto log = model.accesses();
    // The model also logs the commands it leaves unanswered, so the two sent during the reset are
    // counted.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_FALSE(log[0].answered);
    EXPECT_FALSE(log[1].answered);
    EXPECT_TRUE(log[2].answered);
}

// The settings check: transfers whose control word breaks the device's rules are logged.
TEST(SpiMaster, SettingsCheckLogsTransfersThatBreakTheDevicesRules) {
    SpiRig rig(15);
    struct Case {
        const char *what;
        uint8_t chip_select, clk_pha, lsbnmsb;
        // The one rule the transfer must break, or no value if it must pass.
        std::optional<std::string> rule;
    };
    // The rules belong to the device behind the chip select: phase 1 is right for the AD9361 and
    // wrong for the clock chip. Chip select 6 has no device, so no setting is objected to there.
    const Case cases[] = {
        {"AD9361 as it must be", 2, 1, 0, std::nullopt},
        {"AD9361 at phase 0", 2, 0, 0, "AD9361 needs clock phase 1"},
        {"AD9361 least significant bit first", 2, 1, 1, "AD9361 needs most significant bit first"},
        {"clock chip as it must be", 1, 0, 0, std::nullopt},
        {"clock chip at phase 1", 1, 1, 0, "CDCM6208 needs clock phase 0"},
        {"no device behind chip select 6", 6, 1, 1, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rig.spi().clear_log();
        litespi_device spi = rig.board_device(c.chip_select, c.clk_pha, c.lsbnmsb);
        Bytes data = {0x80, 0x15, 0, 0};
        // A breach does not fail the transfer. The master returns 0, and the core's log is where
        // the wrong setting shows.
        ASSERT_EQ(mboard_axilite_spi_read(&spi, data.data(), 4), 0);
        const auto breaches = rig.spi().breaches();
        if (c.rule) {
            // Stops here if the list is empty, as the next line reads its first entry.
            ASSERT_EQ(breaches.size(), 1u);
            EXPECT_EQ(breaches[0].rule, *c.rule);
        } else {
            EXPECT_TRUE(breaches.empty());
        }
    }
}

}  // namespace
