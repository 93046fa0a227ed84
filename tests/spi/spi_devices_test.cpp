// The simulated board's SPI devices on their own: frames the models must refuse, read-only
// registers, the transceiver's state-machine register, and bit order as a device sees it.
#include <gtest/gtest.h>

#include "ad9361_model.h"
#include "cdcm6208_model.h"
#include "program_options.h"
#include "spi_core.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace boardsim;

TEST(SpiDevices, ClockChipChangesNothingForFramesItDoesNotKnow) {
    Cdcm6208Model chip;
    struct Case {
        const char *what;
        Bytes frame;
    };
    const Case cases[] = {
        {"write of 3 bytes", {0x00, 0x05, 0x12}},
        {"write of 5 bytes", {0x00, 0x05, 0x12, 0x34, 0x56}},
        {"register 41", {0x00, 0x29, 0x12, 0x34}},
        {"register beyond 255", {0x01, 0x05, 0x12, 0x34}},
        {"read-only status register 21", {0x00, 0x15, 0x12, 0x34}},
        {"read-only id register 40", {0x00, 0x28, 0x12, 0x34}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chip.exchange(c.frame), Bytes(c.frame.size(), 0));
    }
    EXPECT_EQ(chip.peek(5), 0);
    EXPECT_EQ(chip.peek(kCdcmStatusReg), kCdcmStatusValue);
    EXPECT_EQ(chip.peek(kCdcmIdReg), kCdcmIdValue);
    chip.set_status(0x1234);
    EXPECT_EQ(chip.exchange({0x80, 0x15, 0, 0}), (Bytes{0, 0, 0x12, 0x34}));
}

TEST(SpiDevices, TransceiverAnswersOnlyCommandsOfTheirOwnLength) {
    Ad9361Model chip;
    // A write naming 2 data bytes but carrying 1, and a read naming 1 but asking for 2.
    EXPECT_EQ(chip.exchange({0x90, 0x40, 0x11}), Bytes(3, 0));
    EXPECT_EQ(chip.exchange({0x00, 0x37, 0x00, 0x00}), Bytes(4, 0));
    EXPECT_EQ(chip.exchange({0x80}), Bytes(1, 0));
    EXPECT_EQ(chip.peek(0x40), 0);
    for (const auto &a : chip.accesses()) {
        EXPECT_FALSE(a.answered);
    }
    // The forced state becomes the state machine's state.
    EXPECT_EQ(chip.exchange({0x80, 0x16, 0x0A}), Bytes(3, 0));
    EXPECT_EQ(chip.exchange({0x00, 0x17, 0x00}), (Bytes{0, 0, 0x0A}));
    chip.set_ensm_state(0x1A);
    EXPECT_EQ(chip.peek(kAd9361EnsmState), 0x1A);
}

// A transfer sent least significant bit first reaches an MSB-first device with every byte
// mirrored, as a real device would see it.
TEST(SpiDevices, LeastSignificantBitFirstMirrorsTheBytesADeviceSees) {
    RegisterBus bus;
    SpiCore core(bus);
    Ad9361Model chip;
    core.attach(2, chip);
    bus.write(kRegSpiCtrl2, 0x80000002u | 1u << 29 | 24u << 20);
    bus.write(kRegSpiMiso0, 0);
    bus.write(kRegSpiMiso1, 0x01EC5A00);  // mirrored: 0x80 0x37 0x5A, a write of 0x37
    EXPECT_EQ(chip.peek(0x37), 0x5A);
    const auto breaches = core.breaches();
    ASSERT_EQ(breaches.size(), 1u);
    EXPECT_EQ(breaches[0].transfer, 0u);
}

TEST(SpiDevices, CoreRulesHoldForEveryChipSelect) {
    RegisterBus bus;
    SpiCore core(bus);
    struct Case {
        const char *what;
        uint32_t control;
        const char *rule;
    };
    const Case cases[] = {
        {"both phase bits", 0xC0800003, "not exactly one clock phase bit"},
        {"no phase bit", 0x00800003, "not exactly one clock phase bit"},
        {"length of 12 bits", 0x80C00003, "length of 12 bits"},
        {"length of 72 bits", 0x84800003, "length of 72 bits"},
        {"stray bit 27", 0x88800003, "stray control bits"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        core.clear_log();
        bus.write(kRegSpiCtrl2, c.control);
        bus.write(kRegSpiMiso1, 0);
        const auto breaches = core.breaches();
        ASSERT_EQ(breaches.size(), 1u);
        EXPECT_EQ(breaches[0].rule, c.rule);
    }
}

}  // namespace

namespace {

TEST(SpiDevices, ProgramSetsTheBusyPolls) {
    EXPECT_EQ(boardsim::parse_options({}).spi_busy_polls, 0u);
    EXPECT_EQ(boardsim::parse_options({"--spi-busy-polls", "3"}).spi_busy_polls, 3u);
    EXPECT_EQ(boardsim::parse_options({"--spi-busy-polls", "never"}).spi_busy_polls,
              boardsim::kSpiNeverDone);
    EXPECT_THROW(boardsim::parse_options({"--spi-busy-polls", "soon"}), std::invalid_argument);
}

}  // namespace
