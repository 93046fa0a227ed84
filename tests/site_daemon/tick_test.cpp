// The tick's marks: every channel at the multiples of its period, switched on or not, and the
// alarm poll at the multiples of TALarm.
#include <gtest/gtest.h>

#include <vector>

#include "site_channels.h"
#include "site_config.h"
#include "site_state.h"
#include "site_tick.h"

namespace {

class TickTest : public ::testing::Test {
  protected:
    void SetUp() override {
        conf = &table_;
        for (auto &f : emu::flag) {
            f = 0;
        }
        emu::Alarmflag = 0;
        emu::flagsecond = 0;
        TALarm = 0;
    }
    void TearDown() override { conf = nullptr; }

    // The ticks out of 1..15 at which mark `mark` is set (and cleared again after each).
    std::vector<int> ticks_of(int mark) {
        std::vector<int> ticks;
        for (auto &f : emu::flag) {
            f = 0;
        }
        for (int s = 1; s <= 15; ++s) {
            emu::tick_marks(s);
            if (emu::flag[mark]) {
                ticks.push_back(s);
            }
            emu::flag[mark] = 0;
        }
        return ticks;
    }

    conf_table table_{};
};

TEST_F(TickTest, ChannelsAtTheMultiplesOfTheirPeriod) {
    table_.analog[0].Time = 5;
    table_.analog[0].State = 0;  // switched off: marked all the same
    table_.digital[1].Time = 1;
    table_.onewire[0].Time = 7;
    const auto specs = emu::channel_specs();
    const int d2 = EMU_ANALOG_CHANNELS + 1;
    const int w1 = EMU_ANALOG_CHANNELS + EMU_DIGITAL_CHANNELS;
    ASSERT_EQ(specs[d2].kind, emu::RecordKind::Digital);
    ASSERT_EQ(specs[w1].kind, emu::RecordKind::OneWire);
    EXPECT_EQ(ticks_of(0), (std::vector<int>{5, 10, 15}));
    EXPECT_EQ(ticks_of(d2).size(), 15u);
    EXPECT_EQ(ticks_of(w1), (std::vector<int>{7, 14}));
}

TEST_F(TickTest, PeriodsBelowOneAreNeverDue) {
    table_.analog[1].Time = 0;
    table_.analog[2].Time = -3;
    EXPECT_TRUE(ticks_of(1).empty());
    EXPECT_TRUE(ticks_of(2).empty());
    EXPECT_TRUE(emu::flagsecond);
    EXPECT_FALSE(emu::Alarmflag);
}

TEST_F(TickTest, AlarmPollAtTheMultiplesOfItsPeriod) {
    TALarm = 3;
    std::vector<int> ticks;
    for (int s = 1; s <= 10; ++s) {
        emu::tick_marks(s);
        if (emu::Alarmflag) {
            ticks.push_back(s);
        }
        emu::Alarmflag = 0;
    }
    EXPECT_EQ(ticks, (std::vector<int>{3, 6, 9}));
}

}  // namespace
