// The AD9361 platform layer against the simulated board: the RESETB and SYNC lines as bits of
// the daughter-board control register, and delays that a signal does not cut short.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ad9361_hooks.h"
#include "board_control.h"
#include "bringup_support.h"
#include "eventually.h"
#include "stdout_capture.h"

namespace {

constexpr uint8_t kArea = 111;

using bringup_test::writes_to;

class Gpio : public ::testing::Test {
  protected:
    Gpio() : rig_(kArea) {
        dev_.driver_channel_ptnr = rig_.channel(0);
        dev_.device_id = 0;
    }
    boardsim::BoardControl &control() { return rig_.control(); }
    boardsim::RegisterBus &bus() { return rig_.bus(); }

    bringup_test::Rig rig_;
    adctrl_device dev_{};
};

TEST_F(Gpio, SetValueDrivesTheComplementOfTheLevelIntoItsBit) {
    struct Case {
        uint32_t before;
        unsigned gpio;
        int level;
        uint32_t after;
    };
    const Case cases[] = {
        {0x00000001, 0, 0, 0x00000101}, {0x00000101, 0, 1, 0x00000001},
        {0x00030000, 1, 0, 0x00030020}, {0x00000120, 1, 1, 0x00000100},
        {0xFFFFFFFE, 0, 1, 0xFFFFFEFE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        control().set_dboard_power_on(c.before);
        gpio_set_value(dev_, c.gpio, c.level);
        // The write is one-way: the board applies it a moment later.
        EXPECT_TRUE(ecpri_test::eventually([&] { return control().dboard() == c.after; }))
            << std::hex << control().dboard();
    }
}

TEST_F(Gpio, OtherLinesLeaveTheRegisterAlone) {
    control().set_dboard_power_on(0x00000003);
    bus().clear_log();
    gpio_set_value(dev_, 2, 0);
    gpio_is_valid(dev_, 0);  // a read: the board has seen everything sent before it
    EXPECT_EQ(bus().access_log().size(), 1u);
}

TEST_F(Gpio, FailedReadIsNotWrittenBack) {
    control().set_dboard_power_on(0x00000001);
    control().fail_dboard_reads(1);
    ecpri_test::OutputCapture out;
    gpio_set_value(dev_, 0, 0);
    EXPECT_NE(out.take().find("REG_DBOARD_CTRL read failed"), std::string::npos);
    gpio_is_valid(dev_, 0);
    EXPECT_TRUE(writes_to(bus(), boardsim::kRegDboardCtrl).empty());
    EXPECT_EQ(control().dboard(), 0x00000001u);
}

TEST_F(Gpio, IsValidExactlyWhenTheRegisterReads) {
    control().set_dboard_power_on(0);
    EXPECT_TRUE(gpio_is_valid(dev_, 0));
    control().set_dboard_power_on(0x12345678);
    EXPECT_TRUE(gpio_is_valid(dev_, 7));
    control().fail_dboard_reads(1);
    EXPECT_FALSE(gpio_is_valid(dev_, 0));
}

TEST_F(Gpio, LineChangesAreLoggedAsEdges) {
    control().set_dboard_power_on(0);
    gpio_set_value(dev_, 0, 0);
    gpio_set_value(dev_, 0, 1);
    gpio_set_value(dev_, 1, 1);  // already high: no edge
    gpio_set_value(dev_, 1, 0);
    ASSERT_TRUE(ecpri_test::eventually([&] { return control().dboard_edges().size() == 3; }));
    const auto edges = control().dboard_edges();
    ASSERT_EQ(edges.size(), 3u);
    EXPECT_EQ(edges[0].bit, boardsim::kDboardResetbBit);
    EXPECT_TRUE(edges[0].set);
    EXPECT_EQ(edges[1].bit, boardsim::kDboardResetbBit);
    EXPECT_FALSE(edges[1].set);
    EXPECT_EQ(edges[2].bit, boardsim::kDboardSyncBit);
    EXPECT_TRUE(edges[2].set);
}

// A delay is one sleep of seconds and nanoseconds, resumed for the time left after a signal.
TEST(Delays, SignalDoesNotCutADelayShort) {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigaction(SIGUSR1, &sa, nullptr);  // no SA_RESTART: the sleep is interrupted
    const pthread_t self = pthread_self();
    std::atomic<bool> done{false};
    std::thread poker([&] {
        for (int i = 0; i < 5 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pthread_kill(self, SIGUSR1);
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    mdelay(80);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    done = true;
    poker.join();
    EXPECT_GE(elapsed, std::chrono::milliseconds(80));
}

TEST(Delays, MicrosecondDelayBeyondOneSecondUsesBothFields) {
    const auto t0 = std::chrono::steady_clock::now();
    udelay(1000100);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds(1000100));
    EXPECT_EQ(msleep_interruptible(1), 0ul);
}

}  // namespace
