// The polling loop against a register server: due channels read, converted and reported, the
// firmware check, the radio state and the start-up writes, and a failing channel that must
// not starve the others.
#include <gtest/gtest.h>

#include "daemon_fixture.h"
#include "site_channels.h"
#include "site_polling.h"
#include "site_registers.h"
#include "site_ret_commands.h"
#include "site_state.h"

namespace site_test {

namespace {

using emu::RecordKind;

// Drives emu::PollingLoop one pass at a time, on the test's own thread, against the fixture's
// register server and backend. A test fills registers and the settings table, marks channels in
// emu::flag and calls pass, then compares the server's request log, the backend's reports and the
// printed lines. Ticks are made by setting emu::second and emu::flagsecond by hand. The expected
// readings and firmware lines depend on the channel profile.
constexpr int kFirstDigital = EMU_ANALOG_CHANNELS;
// Marks count the analog channels first, then the digital ones, then the 1-wire ones. In profile 1
// the port of D3 is 218, so its mark is 16 + 2, and W5 has mark 24 + 4 and port 228.
constexpr int kFirstOneWire = EMU_ANALOG_CHANNELS + EMU_DIGITAL_CHANNELS;

class PollingTest : public DaemonUnitTest {
  protected:
    // Gives every channel a port of its own (200 + mark), switched on, period 1.
    void SetUp() override {
        // The base set-up has to come first, since it clears the marks and connects the loop's
        // Modbus context.
        DaemonUnitTest::SetUp();
        const auto specs = emu::channel_specs();
        for (size_t i = 0; i < specs.size(); ++i) {
            set_channel(static_cast<int>(i), 200 + static_cast<int>(i), 1, 1);
        }
    }

    void set_channel(int mark, int port, int state, int type) {
        const emu::ChannelSpec &spec = emu::channel_specs()[mark];
        int32_t *fields = nullptr;  // Port, Time, Type, State in both record kinds
        if (spec.kind == RecordKind::Analog) {
            fields = &table_.analog[spec.index].Port;
        } else if (spec.kind == RecordKind::Digital) {
            fields = &table_.digital[spec.index].Port;
        } else {
            fields = &table_.onewire[spec.index].Port;
        }
        // The record keeps Type before State, the reverse of this method's parameters. Writing by
        // index relies on the four fields lying next to each other in this order.
        fields[0] = port;
        fields[1] = 1;
        fields[2] = type;
        fields[3] = state;
    }

    // Marks the channels and runs one pass.
    void poll(std::initializer_list<int> marks) {
        for (int m : marks) {
            emu::flag[m] = 1;
        }
        loop_.pass();
    }

    emu::PollingLoop loop_;
};

// One reading: the settings of a channel, the raw register value, and the report and printed text
// it must lead to. The port is not listed because it is always 200 + mark.
struct ReadingCase {
    const char *name;
    int mark;
    int formula;  // -1: leave
    float a, b, c;
    uint16_t raw;
    int type;  // configured Type
    int id;
    int report_type;
    int32_t value;
    const char *value_line;
};

#if EMU_CHANNEL_PROFILE == 1
// The same raw value 1000 gives 3, 344 or 1182, depending on the channel and its formula. A 1-wire
// channel reports type 0 whatever its Type is, as W1 with 2 and W5 with 1 show. A3 and D3 would
// share the id 3, so the report type is needed to tell a digital channel from an analog one.
const ReadingCase kReadings[] = {
    {"A1 raw", 0, -1, 0, 0, 0, 1234, 0, 1, 0, 1234, "[Sensor A1]:1234 & Port is:200 & send:315908"},
    {"A2 digital type", 1, -1, 0, 0, 0, 7, 1, 2, 1, 7, "[sensor A2]:7 & Port is:201"},
    {"A9 T", 8, 0, 0, 0, 0, 1000, 0, 9, 0, 3, "[sensor A9]:3 & port is:208"},
    {"A10 R", 9, 0, 0, 0, 0, 1000, 0, 10, 0, 344, "[sensor A10]:344 & port is:209"},
    {"A10 Polyn", 9, 2, 1, 0, 0, 1000, 0, 10, 0, 1182, "[sensor A10]:1182 & port is:209"},
    {"A13 ignores Polyn", 12, 2, 1, 0, 0, 1000, 0, 13, 0, 344, "[sensor A13]:344"},
    {"A15 ignores Polyn", 14, 2, 1, 0, 0, 1000, 0, 15, 0, 3, "[sensor A15]:3"},
    {"A16 T Polyn", 15, 2, 1, 0, 0, 1000, 0, 16, 0, 1182, "[sensor A16]:1182"},
    {"D3", kFirstDigital + 2, -1, 0, 0, 0, 1, 1, 3, 1, 1, "[sensor D3]:1 & port is:218"},
    {"W1 1-wire type reports 0", kFirstOneWire, -1, 0, 0, 0, 250, 2, 17, 0, 250, "[sensor W1]:250"},
    {"W5", kFirstOneWire + 4, -1, 0, 0, 0, 9, 1, 21, 0, 9, "[sensor w5]:9 & port is:228"},
};
#else
// Here the 1-wire ids follow the four analog ones, so W1 is 5 and W7 is 11. Digital channels count
// from their own number, and D10 has id 10 with type 1.
const ReadingCase kReadings[] = {
    {"A1 R of V1", 0, -1, 0, 0, 0, 2048, 0, 1, 0, 165, "[Sensor A1/Analog]:165 & Port is:200"},
    {"A2 R of V2", 1, -1, 0, 0, 0, 2048, 0, 2, 0, 495, "[sensor A2/Analog]:495 & Port is:201"},
    {"A3 R of V1", 2, -1, 0, 0, 0, 2048, 0, 3, 0, 165, "[sensor A3/Analog]:165 & port is:202"},
    {"A4 R of V2, Polyn ignored", 3, 2, 1, 0, 0, 2048, 0, 4, 0, 495, "[sensor A4/Analog]:495"},
    {"D10", kFirstDigital + 9, -1, 0, 0, 0, 3, 1, 10, 1, 3, "[sensor D10/Digital]:3 & port is:213"},
    {"W1", kFirstOneWire, -1, 0, 0, 0, 215, 2, 5, 0, 215, "[sensor W1-TEM/Analog]:215"},
    {"W2", kFirstOneWire + 1, -1, 0, 0, 0, 55, 0, 6, 0, 55, "[sensor w2-HUM/Analog]:55"},
    {"W7", kFirstOneWire + 6, -1, 0, 0, 0, 1, 0, 11, 0, 1, "[sensor w7/Analog]:1 & port is:220"},
};
#endif

TEST_F(PollingTest, DueChannelsAreReadConvertedAndReported) {
    for (const ReadingCase &c : kReadings) {
        SCOPED_TRACE(c.name);
        // Without this, reports(1) would be satisfied at once by the report of the case before.
        backend_->clear();
        const emu::ChannelSpec &spec = emu::channel_specs()[c.mark];
        set_channel(c.mark, 200 + c.mark, 1, c.type);
        if (c.formula >= 0) {
            analog_conf &a = table_.analog[spec.index];
            a.Formula = c.formula;
            a.A = c.a;
            a.B = c.b;
            a.C = c.c;
        }
        mcu_->set(200 + c.mark, c.raw);
        mcu_->clear_log();
        // The call is made only to throw away text printed by earlier cases.
        printed();
        poll({c.mark});
        const auto got = reports(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].id, c.id);
        EXPECT_EQ(got[0].type, c.report_type);
        EXPECT_EQ(got[0].value, c.value);
        // Only part of the line is compared, because most rows leave out its end, such as the
        // count of bytes sent.
        EXPECT_NE(printed().find(c.value_line), std::string::npos);
        // Exactly one request for the channel's own port: no retry and no read of another channel.
        EXPECT_EQ(mcu_->reads(), std::vector<int>{200 + c.mark});
        EXPECT_FALSE(emu::flag[c.mark]);
    }
}

#if EMU_CHANNEL_PROFILE == 1
// B and C stay 0 from the empty table, so the value is 100 * 3.4377^2 = 1182. The volt line comes
// twice for a single reading, ahead of the raw value, and the whole output is compared so that
// this order stays as it is.
TEST_F(PollingTest, PolynPrintsTheRawLineAndTwoVoltLinesFirst) {
    table_.analog[9].Type = TYPE_ANALOGUE;
    table_.analog[9].Formula = FORMULA_POLYN;
    table_.analog[9].A = 1;
    mcu_->set(209, 1000);
    printed();
    poll({9});
    EXPECT_EQ(printed(),
              "voltage  is:3.437719\nvoltage  is:3.437719\n[sensor A10/ADC]:1000\n"
              "[sensor A10]:1182 & port is:209 & send:302632\n");
}
#endif

// The State is looked at before any request goes out. The mark must still be cleared, or the
// channel would remain due on every pass.
TEST_F(PollingTest, SwitchedOffChannelIsClearedWithoutARead) {
    set_channel(2, 202, 0, 0);
    poll({2});
    EXPECT_FALSE(emu::flag[2]);
    EXPECT_TRUE(mcu_->reads().empty());
    EXPECT_TRUE(backend_->reports().empty());
}

TEST_F(PollingTest, FailingChannelDoesNotStarveTheRest) {
    const int d3 = kFirstDigital + 2;
    const int d4 = kFirstDigital + 3;
    mcu_->fail(200 + d3);
    mcu_->set(200 + d4, 44);
    emu::post_radio_state({true, false});
    table_.output[0] = {300, 1};
    poll({d3, d4});
    const auto got = reports(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value, 44);
    EXPECT_FALSE(emu::flag[d3]);  // retried at its next period
    const auto w = mcu_->writes();
    EXPECT_NE(std::find(w.begin(), w.end(), std::pair<int, uint16_t>{emu::MB_RADIO_ON, 1}),
              w.end());
    EXPECT_NE(std::find(w.begin(), w.end(), std::pair<int, uint16_t>{300, 1}), w.end());

    mcu_->fail(200 + d3, false);
    mcu_->set(200 + d3, 33);
    backend_->clear();
    poll({d3});
    ASSERT_EQ(reports(1).size(), 1u);
    EXPECT_EQ(backend_->reports()[0].value, 33);
}

struct FirmwareCase {
    uint16_t version;
    bool fail;
    bool correct;
    const char *line;
};

#if EMU_CHANNEL_PROFILE == 1
// A failed read counts as version 0, which is reported as a mismatch like any other wrong version.
const FirmwareCase kFirmware[] = {
    {1, false, true, "Firmware Version:1\nSoftware Version:1\nversion is correct\n"},
    {2, false, false,
     "Firmware Version:2\nSoftware Version:1\nThe firmware version is not the same as the "
     "software version\n"},
    {1, true, false, "Firmware Version:0\n"},
};
#else
// The last two digits are split off and the rest leads, so 141 prints as 1.4.1 and 1410 as 14.1.0.
const FirmwareCase kFirmware[] = {
    {141, false, true, "Firmware Version:1.4.1\nSoftware Version:1.4.1\nversion is correct\n"},
    {1410, false, false,
     "Firmware Version:14.1.0\nSoftware Version:1.4.1\nThe Firmware version is not the same as "
     "the Software version\n"},
    {141, true, false, "Firmware Version:0.0.0\n"},
};
#endif

TEST_F(PollingTest, FirmwareCheckOnceAfterTheFirstTick) {
    for (const FirmwareCase &c : kFirmware) {
        SCOPED_TRACE(c.version);
        mcu_->set(emu::MB_FIRMWARE_VERSION, c.version);
        mcu_->fail(emu::MB_FIRMWARE_VERSION, c.fail);
        mcu_->clear_log();
        backend_->clear();
        // The other polling tests leave this at 0, which keeps the firmware read out of their
        // request logs.
        emu::flagsecond = 0;
        // A new loop for each version, because one loop makes the check a single time.
        emu::PollingLoop loop;
        loop.pass();  // before the first tick: no check
        EXPECT_TRUE(mcu_->reads().empty());
        emu::flagsecond = 1;
        printed();
        loop.pass();
        loop.pass();
        // Two passes after the tick, yet one read, also in the case where that read fails.
        EXPECT_EQ(mcu_->reads(), std::vector<int>{emu::MB_FIRMWARE_VERSION});
        EXPECT_NE(printed().find(c.line), std::string::npos);
        if (c.correct) {
            // A report that must not come cannot be waited for, so the test gives a stray one 50
            // ms to arrive.
            usleep(50'000);
            EXPECT_TRUE(backend_->reports().empty());
        } else {
            EXPECT_EQ(event_ids(reports(1)), std::vector<int>{2});
        }
    }
}

TEST_F(PollingTest, OutputLinesAndAveragingCountWrittenOnce) {
    for (output_conf &o : table_.output) {
        o = {302, 7};  // neither ON nor OFF: not written
    }
    // ON is 1 and OFF is 0, and both are written. The remaining lines keep 7, so a write to 302
    // would show up in the comparison below.
    table_.output[0] = {300, 1};
    table_.output[1] = {301, 0};
    loop_.write_average(12);
    loop_.pass();
    loop_.pass();
    // A later tick must not bring the writes back once all of them have succeeded.
    emu::second = 5;
    loop_.pass();
    using W = std::pair<int, uint16_t>;
    EXPECT_EQ(mcu_->writes(), (std::vector<W>{{emu::MB_AVERAGE, 12}, {300, 1}, {301, 0}}));
    EXPECT_EQ(emu::r, 1);
}

TEST_F(PollingTest, FailedStartUpWritesAreRepeatedOncePerTick) {
    for (output_conf &o : table_.output) {
        o = {0, 2};
    }
    table_.output[0] = {300, 1};
    table_.output[1] = {301, 1};
    mcu_->fail(emu::MB_AVERAGE);
    mcu_->fail(301);
    emu::second = 1;
    loop_.write_average(3);
    loop_.pass();
    loop_.pass();  // same tick: no retry
    EXPECT_EQ(emu::r, 0);
    mcu_->fail(emu::MB_AVERAGE, false);
    mcu_->fail(301, false);
    emu::second = 2;
    loop_.pass();
    EXPECT_EQ(emu::r, 1);
    using W = std::pair<int, uint16_t>;
    const auto w = mcu_->writes();
    EXPECT_EQ(std::count(w.begin(), w.end(), W{300, 1}), 1);
    EXPECT_EQ(std::count(w.begin(), w.end(), W{301, 1}), 2);              // first pass, next tick
    // The count 3 is made up of the call to write_average, the first pass and the pass after
    // second became 2.
    EXPECT_EQ(std::count(w.begin(), w.end(), W{emu::MB_AVERAGE, 3}), 3);  // and at start
}

TEST_F(PollingTest, RadioStateFromTheBackendIsForwardedOnce) {
    emu::CommandReceiver receiver;
    // Byte 0 is the kind of datagram, byte 1 the radio's on state and byte 2 its alarm.
    const uint8_t cmd[8] = {4, 1, 0, 0, 0, 0, 0, 0};
    receiver.handle(cmd, sizeof(cmd));
    emu::r = 1;  // the output lines are not under test here
    loop_.pass();
    loop_.pass();
    using W = std::pair<int, uint16_t>;
    EXPECT_EQ(mcu_->writes(), (std::vector<W>{{emu::MB_RADIO_ON, 1}, {emu::MB_RADIO_ALARM, 0}}));
    // The mark set by the receiver is cleared after forwarding, which is why the second pass
    // writes nothing.
    EXPECT_FALSE(emu::rrus);
}

}  // namespace

}  // namespace site_test
