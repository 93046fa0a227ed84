// The clock-chip set-up against the simulated board's CDCM6208 behind chip select 1: the
// frames register by register, the printed report, the SPI master's set-ups and the result.
#include <gtest/gtest.h>

#include <string>

#include "ecpri_cdcm.h"
#include "spi_rig.h"
#include "stdout_capture.h"

namespace {

using spi_test::kCtrl1;
using spi_test::kCtrl2;
using spi_test::SpiRig;

constexpr uint32_t kCdcmCtrlStatus = 0x02000078;
constexpr uint32_t kClockCounters[] = {0x02000024, 0x0200004C, 0x0200007C};

// The board's register set for the clock chip, registers 0 to 20.
constexpr uint16_t kRegisterSet[21] = {0x0359, 0x007C, 0x047C, 0x08F4, 0x33AF, 0x0003, 0x0005,
                                       0x0101, 0x000E, 0x025B, 0x0086, 0x0000, 0x0003, 0x0020,
                                       0x0000, 0x0003, 0x0010, 0x0000, 0x0001, 0x0000, 0x0000};

// Each clock counter grows by `step` per read.
void step_counters(boardsim::Board &board, uint32_t step) {
    for (const uint32_t addr : kClockCounters) {
        auto reads = std::make_shared<uint32_t>(0);
        board.bus().set_read_hook(addr,
                                  [reads, step](uint32_t, uint32_t) { return ++*reads * step; });
    }
}

std::vector<uint32_t> writes_to(const std::vector<boardsim::BusAccess> &log, uint32_t addr) {
    std::vector<uint32_t> v;
    for (const auto &a : log) {
        if (a.write && a.addr == addr) {
            v.push_back(a.value);
        }
    }
    return v;
}

TEST(CdcmInit, ProgramsTheRegisterSetAndReportsEveryStep) {
    SpiRig rig(31);
    step_counters(rig.board(), 1000000);
    ecpri_test::OutputCapture out;
    const int32_t result = cdcm_init(&rig.x());
    const std::string printed = out.take();
    EXPECT_EQ(result, 0);

    EXPECT_EQ(printed,
              "mboard_axilite_spi_write_then_read test\n"
              "axilite_spi_write_then_read returned 0 0 0 0 \n"
              "litespi ECSPI_CTRL1 0x1001000a\n"
              "litespi ECSPI_CTRL2 0x84000000\n"
              "litespi ECSPI_MISO0 0x00000000\n"
              "litespi ECSPI_MISO1 0xdeadc0d3\n"
              "programming CDCM 6208 using value form GUI of CDCM\n"
              "cdcm reg21 readback 0 7 0 0 \n"
              "cdcm reg40 readback 0 b5 0 0 \n"
              "CDCM Status 0x00000001\n"
              "cdcm 20 readback 0 0 0 0 \n"
              "cdcm 21 readback 0 7 0 0 \n"
              "cdcm 40 readback 0 b5 0 0 \n"
              "CDCM Status 0x00000001\n"
              "REG_BUS_CLK_COUNT 100 Mhz\n"
              "REG_BUS_RDO_COUNT 100 Mhz\n"
              "REG_LVDS_COUNT    100 Mhz\n"
              "CDCM Status 0x00000001\n"
              "cdcm 21 readback 0 7 0 0 \n");

    // The clock chip saw: reads of 21 and 40, registers 0 to 20, reads of 20, 21 and 40,
    // register 3 with bit 6 cleared and set again, a last read of 21.
    std::vector<boardsim::CdcmAccess> expected;
    const auto read = [&](uint16_t reg) { expected.push_back({false, reg, 0, true}); };
    read(21);
    read(40);
    for (uint16_t reg = 0; reg < 21; ++reg) {
        expected.push_back({true, reg, kRegisterSet[reg], true});
    }
    read(20);
    read(21);
    read(40);
    expected.push_back({true, 3, 0x08B4, true});
    expected.push_back({true, 3, 0x08F4, true});
    read(21);
    const auto seen = rig.board().cdcm().accesses();
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t k = 0; k < seen.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(seen[k].write, expected[k].write);
        EXPECT_EQ(seen[k].reg, expected[k].reg);
        EXPECT_TRUE(seen[k].valid);
        if (expected[k].write) {
            EXPECT_EQ(seen[k].value, expected[k].value);
        }
    }
    for (uint16_t reg = 0; reg < 21; ++reg) {
        EXPECT_EQ(rig.board().cdcm().peek(reg), kRegisterSet[reg]) << reg;
    }

    // Frames on the wire: register 4's write and the read of register 21.
    const auto transfers = rig.spi().transfers();
    ASSERT_EQ(transfers.size(), 1 + seen.size());
    EXPECT_TRUE(transfers[0].loopback);
    EXPECT_EQ(transfers[0].chip_select, 0);
    EXPECT_EQ(transfers[1].mosi, (spi_test::Bytes{0x80, 0x15, 0x00, 0x00}));
    EXPECT_EQ(transfers[7].mosi, (spi_test::Bytes{0x00, 0x04, 0x33, 0xAF}));
    for (size_t k = 1; k < transfers.size(); ++k) {
        EXPECT_EQ(transfers[k].device, "CDCM6208") << k;
    }
    EXPECT_TRUE(rig.spi().breaches().empty());

    // Set-ups: loopback check, clock chip, chip select 0, clock chip; the status register
    // cleared before programming and set after.
    const auto log = rig.bus_log();
    EXPECT_EQ(writes_to(log, kCtrl1), (std::vector<uint32_t>{0x0001000A, 0xA, 0xA, 0xA}));
    const auto ctrl2 = writes_to(log, kCtrl2);
    ASSERT_FALSE(ctrl2.empty());
    EXPECT_EQ(ctrl2.front(), 0x84000000u);
    EXPECT_EQ(ctrl2.back(), 0x42000001u);  // the last read's transfer, chip select 1
    EXPECT_EQ(writes_to(log, kCdcmCtrlStatus), (std::vector<uint32_t>{0, 1}));
}

TEST(CdcmInit, ReturnsTheLastTransfersStatusAndReportsFailedReads) {
    SpiRig rig(32);
    rig.spi().set_busy_polls(boardsim::kSpiNeverDone);
    rig.board().bus().set_read_hook(kCdcmCtrlStatus,
                                    [](uint32_t, uint32_t) { return 0xFFFFFFFFu; });
    ecpri_test::OutputCapture out;
    EXPECT_EQ(cdcm_init(&rig.x()), -19);
    const std::string printed = out.take();
    EXPECT_EQ(ecpri_test::count_of(printed, "CDCM Status 0xffffffff\n"), 3);
    // Nothing stops at a failed transfer: every frame still went out.
    EXPECT_EQ(rig.board().cdcm().accesses().size(), 29u);
}

}  // namespace
