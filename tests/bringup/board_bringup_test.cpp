// The whole bring-up against the simulated board: ecpri_board_init_and_run on the build's
// addresses in a network namespace of its own, and ecpri_board_run on a test's own pair for
// the AD9361 paths (the transceiver model behind the SPI master's chip select 2).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "bringup_support.h"
#include "chip_access.h"
#include "eventually.h"
#include "stdout_capture.h"

#ifndef BRINGUP_AREA
// A build can define another number before this point; 112 is used only when it does not.
#define BRINGUP_AREA 112
#endif

namespace {

constexpr uint8_t kArea = BRINGUP_AREA;

using bringup_test::first_missing_in_order;
using bringup_test::kPreamps;
using bringup_test::kSdrtarvo;
using bringup_test::writes_to;

// The driver object as the caller of ecpri_board_init_and_run holds it, and the simulated
// board on the build's addresses, both inside a private network namespace.
class WholeBringUp : public ::testing::Test {
  protected:
    // Entering the private network comes first, since the board is then created on the build's own
    // addresses. A skip returns before the board and the driver object exist, and TearDown still
    // runs after it.
    void SetUp() override {
        if (!bringup_test::enter_private_network()) {
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        }
        boardsim::BoardConfig c;
        c.host_addr = ECPRI_HOST_ADDR;
        c.board_addr = ECPRI_BOARD_ADDR;
        board_ = std::make_unique<boardsim::Board>(c);
        // The driver object starts zeroed and is given back in TearDown through
        // release_driver_object, not by a smart pointer.
        drv_ = static_cast<ecpri_driver_st *>(calloc(1, sizeof(ecpri_driver_st)));
    }
    void TearDown() override {
        // The pointer is still null when SetUp skipped the test. Otherwise the driver is stopped
        // before its object is released, and the board goes last so that it is there for as long
        // as the driver runs.
        if (drv_ != nullptr) {
            ecpri_test::OutputCapture quiet;
            ecpri_stop_proc(drv_);
            bringup_test::release_driver_object(drv_);
        }
        board_.reset();
    }
    // Captures what the bring-up prints and keeps it in printed_, which each call overwrites. The
    // tests follow the order of the steps through that text.
    int32_t run(const ecpri_board_init_value_st &v = bringup_test::start_values()) {
        ecpri_test::OutputCapture out;
        const int32_t ret = ecpri_board_init_and_run("", drv_, v);
        printed_ = out.take();
        return ret;
    }

    std::unique_ptr<boardsim::Board> board_;
    ecpri_driver_st *drv_ = nullptr;
    std::string printed_;
};

TEST_F(WholeBringUp, HealthyBoardComesUpWithEveryStepInOrder) {
    ASSERT_EQ(run(), 0);
    // An empty result means that the texts were found in this order; otherwise it names the first
    // one missing. Entries that stop before a number leave out a value that can differ between
    // runs.
    EXPECT_EQ(first_missing_in_order(
                  printed_, {"reseting soc skiped:\n",
                             "setting and read back of soc scratch register done:\n",
                             "tarvo Identifier:  tarvo melko.\n",
                             "REG_BUS_CLK_COUNT ",
                             "ecpri_setting_init \n",
                             "ecpri_setting_init done\n",
                             "ecpri scratch register test passed for chn[0] \n",
                             "ecpri rtc : passed\n",
                             "spi_init \n",
                             "spi_write_then_read \n",
                             "spi_write_then_read returned ",
                             "ad9361_api_init start \n",
                             "ad9361_init start \n",
                             "ad9361_init done \n",
                             "ad9361_api_init done \n",
                             " ad9361 PRODUCT_ID 0xa \n",
                             "ad9361 temp 35.000000 \n",
                             "preamp_status(0:off 1:on) txPREAMP1:[",
                             "checking image core reg\n",
                             "reading timekeeper REG_TIME_BASE_PERIOD 0x0000000800000000\n",
                             "reading timekeeper REG_TIME_EVENT ",
                             "reading timekeeper 0x",
                             "REG_LVDS_CTRL_STATUS 0x",
                             "reseting LVDS IF \n",
                             "REG_LVDS_COUNT    ",
                             " ecpri_board_init_and_run done \n"}),
              "")
        << printed_;
    EXPECT_EQ(printed_.find("error"), std::string::npos) << printed_;
    EXPECT_EQ(drv_->run_enable, 1);
    ASSERT_NE(drv_->block_node.ad9361_phy, nullptr);
    boardsim::RegisterBus &bus = board_->bus();
    // The test pattern is written twice, and the register is left at 0.
    EXPECT_EQ(writes_to(bus, boardsim::kRegImageCore),
              (std::vector<uint32_t>{0xDEADC0DE, 0xDEADC0DE, 0}));
    // The reset sets bit 31 and then clears it, with the lower bits the same in both writes.
    EXPECT_EQ(writes_to(bus, boardsim::kRegLvdsCtrlStatus),
              (std::vector<uint32_t>{0x8000CCF0, 0x0000CCF0}));
    // The preamplifier bits end as a group, cleared in the kSdrtarvo build and set otherwise.
    EXPECT_EQ(board_->control().dboard() & kPreamps, kSdrtarvo ? 0 : kPreamps);
}

TEST_F(WholeBringUp, ScratchMismatchReturnsMinus22WithTheWorkersRunning) {
    // The hook replaces the value that a read returns, so the scratch test sees 0xFFFFFFFF
    // whatever was written.
    board_->bus().set_read_hook(boardsim::kRegScratch,
                                [](uint32_t, uint32_t) { return 0xFFFFFFFFu; });
    EXPECT_EQ(run(), -22);
    EXPECT_EQ(ecpri_test::count_of(printed_, "wrong return read value form scratch register :\n"),
              1);
    EXPECT_NE(printed_.find(" ecpri_board_init failed \n"), std::string::npos);
    EXPECT_EQ(printed_.find("ecpri_setting_init"), std::string::npos);
    // This failure returns without stopping the driver, so the stop is left to the caller, here
    // TearDown.
    EXPECT_EQ(drv_->run_enable, 1);
}

TEST_F(WholeBringUp, StreamCoreScratchFailureStopsTheDriverAndReturnsMinus10) {
    // Reads of this core register give 0, so the scratch test on the stream core fails while the
    // earlier board checks pass.
    board_->core(0).set_read_hook(0x30, [](uint32_t, uint32_t) { return 0u; });
    EXPECT_EQ(run(), -10);
    // The number sent differs from run to run and is matched as digits only. The two zeros at the
    // end show that the test gave up on its first round.
    EXPECT_TRUE(
        std::regex_search(printed_, std::regex("ecpri scratch register test failed "
                                               "reg_recv 0 reg_send [0-9]+ fori 0 forj 0\n")))
        << printed_;
    EXPECT_NE(printed_.find(" ecpri_board_init_and_run failed \n"), std::string::npos);
    EXPECT_EQ(printed_.find("ecpri rtc : passed"), std::string::npos);
    // Unlike the board scratch failure, this one stops the driver before it returns.
    EXPECT_EQ(drv_->run_enable, 0);
    ecpri_test::OutputCapture quiet;
    // Stopping again has to be harmless, and TearDown does it once more on the same object.
    EXPECT_EQ(ecpri_stop_proc(drv_), 0);  // nothing left to stop
}

}  // namespace
