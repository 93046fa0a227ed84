// RET commands, UID parts and alarm polls against a register server: the requests in order,
// the write groups, the replies and events, and the mended failure paths.
#include <gtest/gtest.h>

#include <array>

#include "daemon_fixture.h"
#include "eventually.h"
#include "site_alarms.h"
#include "site_registers.h"
#include "site_ret_commands.h"
#include "site_state.h"

namespace site_test {

namespace {

using W = std::pair<int, uint16_t>;
using Bytes = std::array<uint8_t, 8>;

// Feeds eight-byte datagrams to emu::CommandReceiver, and runs the alarm poll directly or through
// its thread, with the register server on the other side. Each test compares the requests in their
// exact order, then the replies and events that reach the backend. The order matters because the
// RET number has to be written before the command that applies to it.
class RetCommandTest : public DaemonUnitTest {
  protected:
    void command(const Bytes &b) { receiver_.handle(b.data(), b.size()); }

    emu::CommandReceiver receiver_;
};

TEST_F(RetCommandTest, SetTiltWritesOneGroupThenChecksNotResponding) {
    // Byte 1 is the RET number, byte 2 the command and byte 3 the tilt step. Step 5 becomes the
    // tilt 60, written after the number (31) and the command code (30).
    command({0, 2, 2, 5, 0, 0, 0, 0});
    EXPECT_EQ(mcu_->writes(), (std::vector<W>{{31, 2}, {30, 2}, {32, 60}}));
    EXPECT_EQ(mcu_->reads(), std::vector<int>{emu::MB_RET_NOT_RESPONDING});
    EXPECT_NE(printed().find("retnum is:2\n05 \nMode is SET\n"), std::string::npos);
}

TEST_F(RetCommandTest, InvalidStepRepeatsTheLastValidTilt) {
    command({0, 1, 2, 12, 0, 0, 0, 0});  // first set tilt, invalid step: 0
    command({0, 1, 2, 11, 0, 0, 0, 0});  // 120
    command({0, 1, 2, 0, 0, 0, 0, 0});   // invalid again: 120
    std::vector<uint16_t> tilts;
    // Number and command code are written for each datagram as well, so only the tilt register is
    // picked out.
    for (const W &w : mcu_->writes()) {
        if (w.first == emu::MB_RET_TILT_SET) {
            tilts.push_back(w.second);
        }
    }
    EXPECT_EQ(tilts, (std::vector<uint16_t>{0, 120, 120}));
}

TEST_F(RetCommandTest, GetTiltRepliesWithTheTiltOfItsRet) {
    // The tilt of RET n is in register 32 + n, so RET 3 uses 35. 0x146 is 326: the reply carries
    // 0x46 in byte 6, while the printed line shows the full 326.
    mcu_->set(35, 0x146);  // only the low 8 bits are reported
    printed();
    command({0, 3, 3, 0, 0, 0, 0, 0});
    EXPECT_EQ(mcu_->writes(), (std::vector<W>{{31, 3}, {30, 3}}));
    EXPECT_EQ(mcu_->reads(), (std::vector<int>{35, emu::MB_RET_NOT_RESPONDING}));
    const auto got = reports(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, (Bytes{0, 0, 0, 0, 0, 0, 0x46, 0xD4}));
    const std::string out = printed();
    EXPECT_NE(out.find("Before UDP buffer is : 00000000000046d4\n"), std::string::npos);
    EXPECT_NE(out.find("Tilt[1]:0,Tilt[2]:0,Tilt[3]:326,Tilt[4]:0,Tilt[5]:0\n"), std::string::npos);
}

TEST_F(RetCommandTest, GetTiltReadRetriedABoundedNumberOfTimes) {
    mcu_->set(33, 70);
    mcu_->fail_times(33, emu::CommandReceiver::kTiltReadAttempts - 1);
    command({0, 1, 3, 0, 0, 0, 0, 0});
    ASSERT_EQ(reports(1).size(), 1u);
    EXPECT_EQ(backend_->reports()[0].bytes[6], 70);

    backend_->clear();
    mcu_->fail(34);
    command({0, 2, 3, 0, 0, 0, 0, 0});
    command({4, 1, 1, 0, 0, 0, 0, 0});  // the next datagram is carried out at once
    const auto radio = emu::take_radio_state();
    ASSERT_TRUE(radio.has_value());
    EXPECT_TRUE(radio->alarm);
    const auto reads = mcu_->reads();
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 34), emu::CommandReceiver::kTiltReadAttempts);
    usleep(50'000);
    EXPECT_TRUE(backend_->reports().empty());
}

TEST_F(RetCommandTest, FailedCommandWriteEndsTheGroupAndSendsNoReply) {
    // The number is the first write of a group. When it fails, the command code must not follow,
    // as it would act on whichever RET was selected before.
    mcu_->fail(emu::MB_RET_NUMBER);
    command({0, 4, 3, 0, 0, 0, 0, 0});
    command({0, 4, 2, 3, 0, 0, 0, 0});
    EXPECT_TRUE(mcu_->reads().empty());
    for (const W &w : mcu_->writes()) {
        EXPECT_EQ(w.first, emu::MB_RET_NUMBER);  // never a command code for the wrong RET
    }
    usleep(50'000);
    EXPECT_TRUE(backend_->reports().empty());
}

TEST_F(RetCommandTest, NotRespondingAfterCalibrate) {
    // The register is set before the command because it is read right after the command's writes.
    mcu_->set(emu::MB_RET_NOT_RESPONDING, 1);
    printed();
    command({0, 4, 1, 0, 0, 0, 0, 0});
    // After the event the daemon writes 0 to register 76 itself, so the same condition is not
    // reported again by the next check.
    EXPECT_EQ(mcu_->writes(), (std::vector<W>{{31, 4}, {30, 1}, {76, 0}}));
    EXPECT_EQ(event_ids(reports(1)), std::vector<int>{3});
    EXPECT_NE(printed().find("\n*********RET is not responding/Calib*****************\n"),
              std::string::npos);
    EXPECT_EQ(mcu_->get(emu::MB_RET_NOT_RESPONDING), 0);
}

TEST_F(RetCommandTest, FailedNotRespondingReadEndsTheCheckSilently) {
    // The register holds 1, so a missing event can only be due to the failed read. The write of 0
    // must be missing too, which the list of writes shows.
    mcu_->set(emu::MB_RET_NOT_RESPONDING, 1);
    mcu_->fail(emu::MB_RET_NOT_RESPONDING);
    ecpri_test::OutputCapture err(2);
    command({0, 2, 2, 5, 0, 0, 0, 0});
    EXPECT_EQ(err.take(), "");
    EXPECT_EQ(mcu_->writes(), (std::vector<W>{{31, 2}, {30, 2}, {32, 60}}));
    usleep(50'000);
    EXPECT_TRUE(backend_->reports().empty());
    EXPECT_EQ(printed().find("not responding"), std::string::npos);
}

TEST_F(RetCommandTest, UidPartsStoredInOneGroup) {
    // A UID has 19 bytes, sent as 6 + 7 + 6. Part 1 gives up a byte to the RET number, here 3, and
    // the last byte of part 3 (99) is not used.
    command({1, 3, 10, 11, 12, 13, 14, 15});
    command({2, 16, 17, 18, 19, 20, 21, 22});
    printed();
    command({3, 23, 24, 25, 26, 27, 28, 99});
    std::vector<W> expected;
    for (int i = 0; i < 19; ++i) {
        expected.push_back({emu::MB_RET_UID + i, static_cast<uint16_t>(10 + i)});
    }
    // The number and the store request come after all the UID bytes, so that a half-written UID is
    // not stored.
    expected.push_back({emu::MB_RET_NUMBER, 3});
    expected.push_back({emu::MB_RET_UID_STORE, 1});
    EXPECT_EQ(mcu_->writes(), expected);
    const std::string out = printed();
    EXPECT_NE(out.find("UID[0]:10\n"), std::string::npos);
    EXPECT_NE(out.find("UID[18]:28\nretnum is:3 in command uid\n"), std::string::npos);
}

TEST_F(RetCommandTest, UidWithALostPartIsNotStored) {
    command({1, 3, 10, 11, 12, 13, 14, 15});
    command({2, 16, 17, 18, 19, 20, 21, 22});
    command({3, 23, 24, 25, 26, 27, 28, 0});
    mcu_->clear_log();
    // The UID before this was complete, and its part 1 must not be used again for the new parts 2
    // and 3.
    command({2, 1, 1, 1, 1, 1, 1, 1});  // part 1 of the next UID lost
    command({3, 2, 2, 2, 2, 2, 2, 0});
    EXPECT_TRUE(mcu_->writes().empty());
    // A fresh part 1 starts a new UID, and the stray parts before it do no harm.
    command({1, 5, 0, 0, 0, 0, 0, 0});
    command({2, 1, 1, 1, 1, 1, 1, 1});
    command({3, 2, 2, 2, 2, 2, 2, 0});
    const auto w = mcu_->writes();
    // 19 UID bytes, the RET number and the store request make 21 writes.
    ASSERT_EQ(w.size(), 21u);
    EXPECT_EQ(w[19], (W{emu::MB_RET_NUMBER, 5}));
}

class AlarmPollTest : public DaemonUnitTest {};

TEST_F(AlarmPollTest, ActiveAlarmsOfEachRetAreReported) {
    NRET = 2;
    // The server has one set of alarm registers for all RETs, so both RETs show this alarm.
    mcu_->set(71, 1);
    mcu_->set(75, 2);  // only the value 1 is an alarm
    printed();
    emu::alarm_poll();
    EXPECT_EQ(mcu_->writes(), (std::vector<W>{{31, 1}, {30, 4}, {31, 2}, {30, 4}}));
    std::vector<int> expected_reads;
    for (int ret = 1; ret <= 2; ++ret) {
        for (int reg = 70; reg <= 75; ++reg) {
            expected_reads.push_back(reg);
        }
    }
    // The not-responding register is read once, after the last RET, and not once for each.
    expected_reads.push_back(emu::MB_RET_NOT_RESPONDING);
    EXPECT_EQ(mcu_->reads(), expected_reads);
    // An event id is ten times the RET number plus 5 for register 71, so RETs 1 and 2 give 15 and
    // 25. Register 70 adds 4 instead.
    EXPECT_EQ(event_ids(reports(2)), (std::vector<int>{15, 25}));
    EXPECT_EQ(ecpri_test::count_of(printed(), "ALARM*****ACTUATOR-JAM\n"), 2);
}

TEST_F(AlarmPollTest, FailedRetIsSkippedAndThePollFinishes) {
    NRET = 3;
    mcu_->set(70, 1);
    // The single failure is used up by RET 1, so the same register answers normally for RETs 2 and
    // 3.
    mcu_->fail_times(72, 1);  // RET 1's third alarm read
    mcu_->set(emu::MB_RET_NOT_RESPONDING, 1);
    emu::alarm_poll();
    // RET 1: MOTOR-JAM reported before the failure; RETs 2 and 3 in full; then event 3.
    EXPECT_EQ(event_ids(reports(4)), (std::vector<int>{14, 24, 34, 3}));
}

TEST_F(AlarmPollTest, AtMostFiveRets) {
    NRET = 7;
    emu::alarm_poll();
    const auto w = mcu_->writes();
    // Five RETs with two writes each make ten, and index 8 is the number write of the fifth.
    ASSERT_EQ(w.size(), 10u);
    EXPECT_EQ(w[8], (W{31, 5}));
}

// The poller thread, started with the settings as they stand (they are loaded before any
// thread starts) and cancelled at the end.
class PollerThread {
  public:
    PollerThread() { pthread_create(&t_, nullptr, emu::threadAlarmret, nullptr); }
    ~PollerThread() {
        // Cancelling only asks the thread to stop. The join makes sure that it has ended before
        // the fixture frees the Modbus context it uses.
        pthread_cancel(t_);
        pthread_join(t_, nullptr);
    }

  private:
    pthread_t t_;
};

TEST_F(AlarmPollTest, PollerDropsADuePollWhenAlarmsAreOff) {
    NRET = 1;
    {
        PollerThread poller;
        emu::Alarmflag = 1;
        EXPECT_TRUE(ecpri_test::eventually([] { return !emu::Alarmflag; }));
    }
    EXPECT_TRUE(mcu_->log().empty());
    CAlarm = 1;
    PollerThread poller;
    emu::Alarmflag = 1;
    // For one RET a poll is two writes, six alarm reads and the not-responding read, nine requests
    // in all.
    EXPECT_TRUE(mcu_->wait_log([](const auto &l) { return l.size() == 9; }));
    // The mark is cleared at the end of a poll too, so waiting for it keeps the cancel from
    // cutting the poll short.
    EXPECT_TRUE(ecpri_test::eventually([] { return !emu::Alarmflag; }));
}

}  // namespace

}  // namespace site_test
