// The board checks and configuration over Etherbone against the simulated board: the scratch
// test and its failures, the identifier and board-name check, the daughter-board control word,
// the clock-rate report.
#include <gtest/gtest.h>

#include <string>

#include "bringup_support.h"
#include "stdout_capture.h"

namespace {

constexpr uint8_t kArea = 110;

using bringup_test::first_missing_in_order;
using bringup_test::writes_to;

// The arguments of ecpri_board_init that the tests vary. The defaults of 0 are not neutral: with
// fpga_gen_rx and fpga_gen_tx at 0, the control word gets 0xC added.
struct Switches {
    uint8_t reset_cpu = 0;
    uint8_t mimo_en = 0;
    uint8_t siso_tx_chn = 0;
    uint8_t fpga_gen_rx = 0;
    uint8_t fpga_gen_tx = 0;
};

class BoardInit : public ::testing::Test {
  protected:
    // The framework builds a new fixture for each test, so register contents, hooks and logs do
    // not carry over from one test to another.
    BoardInit() : rig_(kArea) {}

    int32_t run(const Switches &s = {}) {
        ecpri_test::OutputCapture out;
        // The two literal zeros are the same in each test here; only the values in Switches
        // change.
        const int32_t ret = ecpri_board_init(&rig_.drv()->ctr_xports, 0, s.reset_cpu, 0, s.mimo_en,
                                             s.siso_tx_chn, s.fpga_gen_rx, s.fpga_gen_tx);
        printed_ = out.take();
        return ret;
    }
    boardsim::RegisterBus &bus() { return rig_.bus(); }
    boardsim::BoardControl &control() { return rig_.control(); }

    bringup_test::Rig rig_;
    std::string printed_;
};

TEST_F(BoardInit, HealthyBoardPrintsEveryStepInOrder) {
    // Bit 4 is set at power-on to show that it survives: 0x10 is read and printed, and 0x10 | 0xC
    // = 0x1C is written.
    control().set_dboard_power_on(0x00000010);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(first_missing_in_order(
                  printed_, {"setting and read back of soc scratch register done:\n",
                             "reseting soc skiped:\n",
                             "reseting cpu skiped:\n",
                             "\33[1m[> FPGA/SoC Information:\33[0m\n",
                             "------------------------\n",
                             "FPGA Identifier:  rru boardsim tarvo melko simulated board.\n",
                             "tarvo Identifier:  tarvo melko.\n",
                             "REG_ECNOC_INFO 0x00010001\n",
                             "REG_DBOARD_CTRL 0x00000010\n",
                             "selecting MIMO and tx channel if SISO :\n",
                             " activating rx from ad9361 \n",
                             " activating tx from user \n",
                             "reseting ad9361 through board init skiped:\n",
                             "REG_DBOARD_CTRL 0x0000001c\n",
                             "changing tap delay of clk \n",
                             "changing tap delay of data \n",
                             "selecting PPS source 0x00000000 \n",
                             "reseting GPS 0x00000001 \n",
                             "REG_BUS_CLK_COUNT ",
                             "REG_BUS_RDO_COUNT ",
                             "REG_LVDS_COUNT    "}),
              "");
    EXPECT_EQ(printed_.find("wrong"), std::string::npos);
    // The scratch register gets the pattern first and then 0, and is left at 0.
    EXPECT_EQ(writes_to(bus(), boardsim::kRegScratch), (std::vector<uint32_t>{0xDEADC0DE, 0}));
    EXPECT_EQ(writes_to(bus(), boardsim::kRegTapDelay), (std::vector<uint32_t>{33, 0x2500}));
    EXPECT_EQ(writes_to(bus(), boardsim::kRegPpsSource), (std::vector<uint32_t>{0}));
    EXPECT_EQ(writes_to(bus(), boardsim::kRegGpsReset), (std::vector<uint32_t>{1}));
    EXPECT_TRUE(writes_to(bus(), boardsim::kRegCpuReset).empty());
    // The identifier has one character per 32-bit register, so this is its 256th and last one. A
    // single access shows that it is read to the end, and only once.
    EXPECT_EQ(bringup_test::accesses_to(bus(), boardsim::kRegIdentifier + 4 * 255), 1u);
}

TEST_F(BoardInit, CpuResetHoldsThenReleasesTheSoftCpu) {
    ASSERT_EQ(run({.reset_cpu = 1}), 0);
    EXPECT_NE(printed_.find("reseting cpu:\n"), std::string::npos);
    // 2 holds the processor in reset and 0 lets it go. Without the switch, the register is not
    // written at all.
    EXPECT_EQ(writes_to(bus(), boardsim::kRegCpuReset), (std::vector<uint32_t>{2, 0}));
}

// Bits are only set as asked; bit 7 and the two preamplifier bits are always written 0.
TEST_F(BoardInit, DaughterBoardControlWord) {
    struct Case {
        uint32_t power_on;
        Switches s;
        uint32_t written;
    };
    // The second case keeps bit 0 although mimo_en is 0, so a switch at 0 does not clear its bit.
    // In the third, the two switches together add 0x3. In the fifth, 0x30080 loses bits 7, 16 and
    // 17, and the default switches then add 0xC. The last shows that 0x120 passes through
    // unchanged.
    const Case cases[] = {
        {0x00000000, {.fpga_gen_rx = 1, .fpga_gen_tx = 1}, 0x00000000},
        {0x00000001, {.mimo_en = 0, .fpga_gen_rx = 1, .fpga_gen_tx = 1}, 0x00000001},
        {0x00000000, {.mimo_en = 1, .siso_tx_chn = 1, .fpga_gen_rx = 1, .fpga_gen_tx = 1}, 0x3},
        {0x0000000C, {.fpga_gen_rx = 1, .fpga_gen_tx = 1}, 0x0000000C},
        {0x00030080, {}, 0x0000000C},
        {0x00000120, {.fpga_gen_rx = 1, .fpga_gen_tx = 1}, 0x00000120},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.power_on);
        // The cases share one board, so the log is emptied first; otherwise the writes of earlier
        // cases would be compared as well.
        bus().clear_log();
        control().set_dboard_power_on(c.power_on);
        ASSERT_EQ(run(c.s), 0);
        EXPECT_EQ(writes_to(bus(), boardsim::kRegDboardCtrl), (std::vector<uint32_t>{c.written}));
        EXPECT_EQ(printed_.find(" activating rx from ad9361 ") != std::string::npos,
                  c.s.fpga_gen_rx == 0);
        EXPECT_EQ(printed_.find(" activating tx from user ") != std::string::npos,
                  c.s.fpga_gen_tx == 0);
    }
}

TEST_F(BoardInit, FailedControlReadIsNotWrittenBack) {
    control().set_dboard_power_on(0x00000001);
    // One read fails and gives 0xFFFFFFFF. Written back, that would set bits nobody asked for, so
    // the write is left out, yet the initialisation goes on and returns 0.
    control().fail_dboard_reads(1);
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(writes_to(bus(), boardsim::kRegDboardCtrl).empty());
    EXPECT_NE(printed_.find("REG_DBOARD_CTRL 0xffffffff\n"), std::string::npos);
    EXPECT_NE(printed_.find("REG_DBOARD_CTRL read failed: not written"), std::string::npos);
    EXPECT_EQ(control().dboard(), 0x00000001u);
}

TEST_F(BoardInit, ScratchFailuresStopBeforeAnythingElse) {
    struct Case {
        const char *what;
        boardsim::ReadHook hook;
    };
    // The last two cases need both halves of the test. A register stuck at 0 fails on the pattern,
    // while one stuck at 0xDEADC0DE passes that and is caught only when 0 is read back.
    const Case cases[] = {
        {"reads 0xFFFFFFFF", [](uint32_t, uint32_t) { return 0xFFFFFFFFu; }},
        {"reads a constant", [](uint32_t, uint32_t) { return 0x12345678u; }},
        {"ignores writes", [](uint32_t, uint32_t) { return 0u; }},
        {"keeps the pattern", [](uint32_t, uint32_t) { return 0xDEADC0DEu; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bus().clear_log();
        // Set anew for each case, in place of the hook from the case before.
        bus().set_read_hook(boardsim::kRegScratch, c.hook);
        EXPECT_EQ(run(), -22);
        EXPECT_EQ(
            ecpri_test::count_of(printed_, "wrong return read value form scratch register :\n"), 1);
        EXPECT_EQ(printed_.find("setting and read back"), std::string::npos);
        // The identifier is the next thing to be read after a good scratch test, so no access to
        // it shows that the run ended there.
        EXPECT_EQ(bringup_test::accesses_to(bus(), boardsim::kRegIdentifier), 0u);
        EXPECT_TRUE(writes_to(bus(), boardsim::kRegDboardCtrl).empty());
    }
}

TEST_F(BoardInit, BoardNameCheck) {
    using boardsim::IdentifierPreset;
    struct Case {
        IdentifierPreset preset;
        const char *name_line;
        bool wrong;
    };
    // The name is compared over eleven characters: "tarvo vetl " counts with its trailing space,
    // and the same name without it is refused.
    const Case cases[] = {
        {IdentifierPreset::Vetl, "tarvo Identifier:  tarvo vetl .\n", false},
        {IdentifierPreset::Melko, "tarvo Identifier:  tarvo melko.\n", false},
        {IdentifierPreset::ShortName, "tarvo Identifier:  tarvo vetl.\n", true},
        {IdentifierPreset::NoNul, "tarvo Identifier:  xxxxxxxxxxx.\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name_line);
        control().set_identifier(c.preset);
        // A wrong name is only reported; the run still returns 0.
        ASSERT_EQ(run(), 0);
        EXPECT_NE(printed_.find(c.name_line), std::string::npos);
        EXPECT_EQ(printed_.find("wrong board Identifier") != std::string::npos, c.wrong);
    }
}

TEST_F(BoardInit, IdentifierWithoutNulIsPrintedAsItsTwoHundredFiftySixBytes) {
    control().set_identifier(boardsim::IdentifierPreset::NoNul);
    ASSERT_EQ(run(), 0);
    // With no NUL to end it, the text has to stop after exactly 256 characters; the full stop
    // right behind them shows that nothing more was printed.
    EXPECT_NE(printed_.find("FPGA Identifier:  " + std::string(256, 'x') + ".\n"),
              std::string::npos);
}

TEST_F(BoardInit, ClockRatesAreCountDifferencesOverTenMilliseconds) {
    // A step of 1,000,000 counts in 10 ms is 100 million a second, printed as 100.
    control().set_counter(boardsim::kRegBusClkCount, {.start = 0, .step = 1000000});
    // The counter passes 2^32 between the two readings. The unsigned difference is still
    // 2,457,600, which gives 245.76 and is cut to 245.
    control().set_counter(boardsim::kRegBusRdoCount, {.start = 0xFFFFF000u, .step = 2457600});
    // 9,999 counts in 10 ms are just under 1 MHz, so the whole number printed is 0; the rate is
    // cut, not rounded.
    control().set_counter(boardsim::kRegLvdsCount, {.start = 5, .step = 9999});
    ASSERT_EQ(run(), 0);
    EXPECT_NE(printed_.find("REG_BUS_CLK_COUNT 100 Mhz\n"), std::string::npos);
    EXPECT_NE(printed_.find("REG_BUS_RDO_COUNT 245 Mhz\n"), std::string::npos);
    EXPECT_NE(printed_.find("REG_LVDS_COUNT    0 Mhz\n"), std::string::npos);
}

}  // namespace
