// The daemon program of the build's profile with the whole site on loopback: the greeting,
// readings at their periods, the firmware check, the start-up writes, every backend command
// as the microcontroller receives it, the alarms, a failing channel, an unreachable board.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <thread>

#include "eventually.h"
#include "site_e2e.h"

namespace siterun {

namespace {

using namespace std::chrono_literals;
using Bytes = std::array<uint8_t, 8>;

// Channels of the profile's test configuration used below: a fast (Time 1), a medium (Time 2)
// and a slow (Time 3) one, and one switched off.
struct Channel {
    // Object name in the JSON configuration. only_channels hands it to set_key to switch the
    // channel on and to set its Time.
    const char *key;
    // Register address of the channel's reading at the microcontroller, used to script the
    // reading, to make it fail and to count its reads.
    int port;
    // Together with type this picks the channel's readings out of the backend's reports, as in
    // of(reports, 10, 0) for the fast channel of profile 1.
    int id;
    int type;
    // What the microcontroller is scripted to answer, before the daemon converts it.
    uint16_t raw;
    // What the first report must carry for that raw reading. In profile 1 the raw 1000 becomes 344
    // on the fast channel and 1182 on the medium one, while the slow channel's 5 is reported
    // unchanged.
    int32_t value;
    // Text that must turn up in the daemon's output. It repeats value and port, so the three have
    // to be changed together.
    const char *line;
};

#if SITE_PROFILE == 1
const Channel kFast = {"Sensor_A10", 109, 10, 0, 1000, 344, "[sensor A10]:344 & port is:109"};
const Channel kMedium = {"Sensor_A11", 110, 11, 0, 1000, 1182, "[sensor A11]:1182 & port is:110"};
const Channel kSlow = {"Sensor_D1", 116, 1, 1, 5, 5, "[sensor D1]:5 & port is:116"};
// Address and value of the output writes expected exactly once at start-up, however many ticks
// follow.
const std::vector<std::pair<int, int>> kOutputs = {{129, 1}, {130, 0}, {131, 1}};
// Has to differ from EMU_EXPECTED_FIRMWARE, or the mismatch test would see no event.
constexpr uint16_t kWrongFirmware = 2;
constexpr int kAverage = 8;
#else
const Channel kFast = {"Sensor_A4", 103, 4, 0, 2048, 495, "[sensor A4/Analog]:495 & port is:103"};
const Channel kMedium = {"Sensor_A1", 100, 1, 0, 2048, 165, "[Sensor A1/Analog]:165 & Port is:100"};
const Channel kSlow = {"Sensor_D1", 104, 1, 1, 5, 5, "[sensor D1/Digital]:5 & port is:104"};
const std::vector<std::pair<int, int>> kOutputs = {
    {121, 1}, {122, 0}, {123, 1}, {124, 1}, {125, 1}};
constexpr uint16_t kWrongFirmware = 1410;
constexpr int kAverage = 0;
#endif
// With Time 1 it would be due at each tick, so a log without reads of it shows that State is
// obeyed.
constexpr int kOffPort = 102;  // Sensor_A3, switched off, Time 1

// Starts from a configuration with the channels off and switches on those in `on`. The periods of
// the three test channels are set whether they are on or not. A test that wants other periods must
// set them after this call, since it overwrites them.
void only_channels(json_object *root, std::initializer_list<const Channel *> on, int fast_time) {
    all_channels_off(root);
    for (const Channel *c : on) {
        set_key(root, c->key, "State", "ON");
    }
    set_key(root, kFast.key, "Time", fast_time);
    set_key(root, kFast.key, "Formula", "Linear");  // reported as R, without a formula
    set_key(root, kMedium.key, "Time", 2);
    set_key(root, kSlow.key, "Time", 3);
    // A test that needs the alarm poll has to switch it on again afterwards, as
    // alarm_polls_of_two_rets does.
    set_key(root, "Alarm_RET", "State", "OFF");
}

// No channel on; an alarm poll of RETs 1 and 2 every 2 s.
void alarm_polls_of_two_rets(json_object *root) {
    // Has to come first, because it switches off the Alarm_RET that the next line switches on.
    only_channels(root, {}, 1);
    set_key(root, "Alarm_RET", "State", "ON");
    set_key(root, "Alarm_RET", "Time", 2);
    set_key(root, "RET_INF", "number", 2);
}

void script(SiteRun &site, const Channel &c) {
    site.mcu().script_sensor(c.port, {c.raw});
}

// Counts exact pairs. A write of another value to the same register is not counted, so a result of
// 1 does not rule out such a write.
int count_of_write(const std::vector<std::pair<int, int>> &w, std::pair<int, int> one) {
    return static_cast<int>(std::count(w.begin(), w.end(), one));
}

// Index of `group` as consecutive requests in the microcontroller's log, or -1.
int group_at(const std::vector<sitesim::McuRequest> &log,
             const std::vector<std::pair<int, int>> &group) {
    // The sum on the left keeps the unsigned arithmetic from wrapping when the log is shorter than
    // the group: 2 requests and a group of 3 give 3 <= 2, so the loop ends at once and the result
    // is -1.
    for (size_t i = 0; i + group.size() <= log.size(); ++i) {
        bool all = true;
        for (size_t k = 0; k < group.size() && all; ++k) {
            const auto &r = log[i + k];
            // A read between two writes of the group breaks the match, because the log holds reads
            // as well. This is how the test sees that the main loop did not cut into a command.
            all = r.function == 0x06 && r.addr == group[k].first && r.value == group[k].second;
        }
        if (all) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

class SiteDaemon : public SiteCase {};

TEST_F(SiteDaemon, ReadingsAtTheirPeriodsAndStartUpWritesOnce) {
    SiteRun site({.firmware = EMU_EXPECTED_FIRMWARE});
    for (const Channel *c : {&kFast, &kMedium, &kSlow}) {
        script(site, *c);
    }
    ASSERT_TRUE(
        site.start(SITE_DAEMON, config_file(SITE_CONFIG,
                                            [](json_object *root) {
                                                // Ticks come once a second, so the periods 1, 2 and
                                                // 3 are seconds.
                                                only_channels(root, {&kFast, &kMedium, &kSlow}, 1);
                                            })))
        << site.output();
    EXPECT_TRUE(site.backend().wait_greeting(5s));
    // The slow channel is the last to have two readings, so waiting for it leaves enough reports
    // of the other two.
    ASSERT_TRUE(site.backend().wait_reports(
        [](const auto &r) { return of(r, kSlow.id, kSlow.type).size() >= 2; }, 20s))
        << site.output();
    // One snapshot serves the three lists, so their sizes belong to the same moment.
    const auto reports = site.backend().reports();
    const auto fast = of(reports, kFast.id, kFast.type);
    const auto medium = of(reports, kMedium.id, kMedium.type);
    const auto slow = of(reports, kSlow.id, kSlow.type);
    for (const auto *list : {&fast, &medium, &slow}) {
        ASSERT_FALSE(list->empty());
    }
    EXPECT_EQ(fast[0].value, kFast.value);
    EXPECT_EQ(medium[0].value, kMedium.value);
    EXPECT_EQ(slow[0].value, kSlow.value);
    // Two slow readings span ticks 3 and 6: fast ones at every tick, medium at 2, 4, 6.
    EXPECT_GE(fast.size(), 5u);
    EXPECT_GE(medium.size(), 3u);
    // The lower bounds leave half a second of slack below the nominal 2 s and 3 s for delays in
    // delivery. A late reading is not checked here.
    EXPECT_GE(medium[1].at - medium[0].at, 1500ms);
    EXPECT_GE(slow[1].at - slow[0].at, 2500ms);
    EXPECT_TRUE(site.backend().problems().empty());
    // Type 2 marks events, such as 1 for an unreachable board and 2 for a firmware mismatch. A
    // healthy site must send none.
    for (const auto &r : reports) {
        EXPECT_NE(r.type, 2) << "event " << int(r.id);
    }

    const auto log = site.mcu().requests();
    EXPECT_EQ(reads_of(log, kOffPort), 0);
    // The loop has run for about six ticks by now, so a count of 1 shows that the check belongs to
    // start-up and is not repeated.
    EXPECT_EQ(reads_of(log, sitesim::kRegFirmware), 1);
    const auto w = writes(log);
    for (const auto &o : kOutputs) {
        EXPECT_EQ(count_of_write(w, o), 1) << o.first;
    }
    EXPECT_EQ(count_of_write(w, {sitesim::kRegAverage, kAverage}), 1);
    const std::string out = site.output();
    EXPECT_NE(out.find("version is correct"), std::string::npos);
    for (const Channel *c : {&kFast, &kMedium, &kSlow}) {
        EXPECT_NE(out.find(c->line), std::string::npos) << c->line;
    }
}

TEST_F(SiteDaemon, FirmwareMismatchSendsEventTwoOnce) {
    SiteRun site({.firmware = kWrongFirmware});
    ASSERT_TRUE(
        site.start(SITE_DAEMON,
                   config_file(SITE_CONFIG, [](json_object *root) { only_channels(root, {}, 1); })))
        << site.output();
    ASSERT_TRUE(site.wait_output("version is not the same"));
    // Gives a repeated event or a second firmware read two more ticks to show up before they are
    // counted.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(of(site.backend().reports(), 2, 2).size(), 1u);
    EXPECT_EQ(reads_of(site.mcu().requests(), sitesim::kRegFirmware), 1);
}

TEST_F(SiteDaemon, BackendCommandsReachTheMicrocontrollerInLockedGroups) {
    SiteRun site({.firmware = EMU_EXPECTED_FIRMWARE});
    for (const Channel *c : {&kFast, &kMedium, &kSlow}) {
        script(site, *c);
    }
    // The tilt of 70 comes back below as 0x46 in the report and as Tilt[3]:70 in the output.
    sitesim::RetState ret3 = site.mcu().ret(3);
    ret3.tilt = 70;
    site.mcu().set_ret(3, ret3);
    // Every channel polled at every tick, so the loop's reads fall between the commands.
    ASSERT_TRUE(
        site.start(SITE_DAEMON, config_file(SITE_CONFIG,
                                            [](json_object *root) {
                                                only_channels(root, {&kFast, &kMedium, &kSlow}, 1);
                                                // Overrides the periods 2 and 3 that only_channels
                                                // has just set.
                                                set_key(root, kMedium.key, "Time", 1);
                                                set_key(root, kSlow.key, "Time", 1);
                                            })))
        << site.output();
    ASSERT_TRUE(site.backend().wait_greeting(5s));
    auto &backend = site.backend();
    // Command 0 carries the RET, then 2 for set or 3 for get, then the step. Step 12 must end as a
    // tilt of 0, while step 5 in the next command gives 60.
    backend.send_command({0, 1, 2, 12, 0, 0, 0, 0});  // the first set tilt, invalid step
    backend.send_command({0, 2, 2, 5, 0, 0, 0, 0});   // RET 2 to 60
    backend.send_command({0, 3, 3, 0, 0, 0, 0, 0});   // get tilt of RET 3
    // The UID arrives in three commands. This one names RET 4 and brings 6 bytes, the next brings
    // 7 and the third 6, which makes 19 bytes with the values 10 to 28.
    backend.send_command({1, 4, 10, 11, 12, 13, 14, 15});
    backend.send_command({2, 16, 17, 18, 19, 20, 21, 22});
    backend.send_command({3, 23, 24, 25, 26, 27, 28, 0});
    backend.send_command({4, 1, 0, 0, 0, 0, 0, 0});

    std::vector<std::pair<int, int>> uid_group;
    std::array<uint8_t, sitesim::kUidBytes> uid{};
    for (int i = 0; i < sitesim::kUidBytes; ++i) {
        uid[i] = static_cast<uint8_t>(10 + i);
        uid_group.push_back({sitesim::kRegRetUid + i, uid[i]});
    }
    uid_group.push_back({sitesim::kRegRetNumber, 4});
    // The store request comes last, once the UID bytes and the RET number are in place.
    uid_group.push_back({sitesim::kRegRetUidStore, 1});
    // The first three groups name the RET in register 31 and the operation in register 30; a set
    // adds the tilt in register 32, a get has none. Registers 77 and 78 take the two values of
    // command 4 and are separate groups, so reads may fall between them.
    const std::vector<std::vector<std::pair<int, int>>> groups = {
        {{31, 1}, {30, 2}, {32, 0}},
        {{31, 2}, {30, 2}, {32, 60}},
        {{31, 3}, {30, 3}},
        uid_group,
        {{77, 1}},
        {{78, 0}},
    };
    EXPECT_TRUE(ecpri_test::eventually(
        [&] {
            // Takes a fresh log at each attempt and looks for the groups in that one snapshot.
            const auto log = site.mcu().requests();
            for (const auto &g : groups) {
                if (group_at(log, g) < 0) {
                    return false;
                }
            }
            return true;
        },
        15s))
        << site.output();
    const auto log = site.mcu().requests();
    // group_at gives the first match, so this compares when the commands first took effect: the
    // order of sending must be kept.
    EXPECT_LT(group_at(log, groups[0]), group_at(log, groups[1]));
    EXPECT_LT(group_at(log, groups[4]), group_at(log, groups[5]));
    EXPECT_GT(reads_of(log, sitesim::kRegNotResponding), 2);
    EXPECT_EQ(site.mcu().ret(2).tilt, 60);
    EXPECT_EQ(site.mcu().ret(4).uid, uid);

    // The report of a get tilt has the id 50 plus the RET number: 53 for RET 3 here, 52 for RET 2
    // in the fault test.
    const auto tilt = of(backend.reports(), 53, 0);
    ASSERT_EQ(tilt.size(), 1u);
    EXPECT_EQ(tilt[0].bytes, (Bytes{0, 0, 0, 0, 0, 0, 0x46, 0xD4}));
    EXPECT_TRUE(site.wait_output("Tilt[1]:0,Tilt[2]:0,Tilt[3]:70,Tilt[4]:0,Tilt[5]:0"));
}

TEST_F(SiteDaemon, CommandFromAnotherAddressIsIgnored) {
    SiteRun site({.firmware = EMU_EXPECTED_FIRMWARE});
    ASSERT_TRUE(
        site.start(SITE_DAEMON,
                   config_file(SITE_CONFIG, [](json_object *root) { only_channels(root, {}, 1); })))
        << site.output();
    ASSERT_TRUE(site.backend().wait_greeting(5s));
    // Uses the backend's port on another loopback address, so the source address is what tells the
    // two apart.
    sitesim::TestBackend stranger("127.0.0.2", kBackendPort);
    stranger.set_daemon(kDaemonIp, kBackendPort);
    stranger.send_command({0, 5, 2, 3, 0, 0, 0, 0});
    stranger.send_command({4, 1, 1, 0, 0, 0, 0, 0});
    // An absence cannot be waited for, so the daemon gets a fixed time in which it could have
    // acted.
    std::this_thread::sleep_for(1500ms);
    const auto w = writes(site.mcu().requests());
    for (const auto &one : w) {
        EXPECT_NE(one.first, sitesim::kRegRetNumber);
        EXPECT_NE(one.first, sitesim::kRegRadioOn);
    }
    EXPECT_EQ(site.output().find("datarece is"), std::string::npos);
}

TEST_F(SiteDaemon, AlarmsAndNotResponding) {
    SiteRun site({.firmware = EMU_EXPECTED_FIRMWARE});
    sitesim::RetState ret2 = site.mcu().ret(2);
    ret2.alarms[1] = 1;  // ACTUATOR-JAM
    site.mcu().set_ret(2, ret2);
#if SITE_PROFILE == 1
    sitesim::RetState ret1 = site.mcu().ret(1);
    ret1.present = false;  // the alarm check of RET 1 raises "not responding"
    site.mcu().set_ret(1, ret1);
    // Event 25 stands for alarms[1] of RET 2, as 24 does for alarms[0] in the fault test. Event 3
    // is "not responding" and is expected after it.
    const std::vector<int> expected = {25, 3};
#else
    site.mcu().set_register(sitesim::kRegNotResponding, 1);  // no RETs in this profile
    const std::vector<int> expected = {3};
#endif
    ASSERT_TRUE(site.start(SITE_DAEMON, config_file(SITE_CONFIG, alarm_polls_of_two_rets)))
        << site.output();
    ASSERT_TRUE(site.backend().wait_reports(
        [&](const auto &r) {
            std::vector<int> ids;
            for (const auto &one : r) {
                // Leaves out readings and the firmware event, so neither can disturb the expected
                // sequence.
                if (one.type == 2 && one.id != 2) {
                    ids.push_back(one.id);
                }
            }
            // Compares the beginning of the list alone, because later polls may add events. The
            // size test has to come first, or the second iterator could run past the end.
            return ids.size() >= expected.size() &&
                   std::vector<int>(ids.begin(), ids.begin() + expected.size()) == expected;
        },
        15s))
        << site.output();
    EXPECT_TRUE(site.wait_output("ALARM_CHECK"));
    EXPECT_TRUE(site.wait_output("RET is not responding/ALARM CHECK"));
    EXPECT_TRUE(ecpri_test::eventually(
        [&] {
            // Asks for at least one such write, since the poll comes round every 2 s and may cause
            // more.
            return count_of_write(writes(site.mcu().requests()), {76, 0}) >= 1;
        },
        5s));
#if SITE_PROFILE == 1
    EXPECT_TRUE(site.wait_output("ALARM*****ACTUATOR-JAM"));
#endif
}

TEST_F(SiteDaemon, FailingChannelDoesNotStarveTheOthers) {
    SiteRun site({.firmware = EMU_EXPECTED_FIRMWARE});
    script(site, kSlow);
    site.mcu().set_fault({sitesim::McuFaultKind::Exception, 2, kFast.port});
    ASSERT_TRUE(site.start(SITE_DAEMON, config_file(SITE_CONFIG,
                                                    [](json_object *root) {
                                                        only_channels(root, {&kFast, &kSlow}, 1);
                                                        // Despite its name the channel runs at Time 1 here,
                                                        // next to the failing one, so three reports come
                                                        // quickly.
                                                        set_key(root, kSlow.key, "Time", 1);
                                                    })))
        << site.output();
    ASSERT_TRUE(site.backend().wait_greeting(5s));
    site.backend().send_command({4, 0, 1, 0, 0, 0, 0, 0});
    ASSERT_TRUE(site.backend().wait_reports(
        [](const auto &r) { return of(r, kSlow.id, kSlow.type).size() >= 3; }, 15s))
        << site.output();
    const auto log = site.mcu().requests();
    EXPECT_GE(reads_of(log, kFast.port), 2);  // retried at each period
    const auto w = writes(log);
    // The failures must not make the daemon repeat its start-up writes.
    EXPECT_EQ(count_of_write(w, kOutputs[0]), 1);
    EXPECT_TRUE(ecpri_test::eventually(
        [&] {
            const auto w2 = writes(site.mcu().requests());
            // Exactly one write each: the command is carried out while the other channel keeps
            // failing, and is not repeated.
            return count_of_write(w2, {77, 0}) == 1 && count_of_write(w2, {78, 1}) == 1;
        },
        5s));
}

// A failing RET is skipped in the alarm poll, a get tilt whose read keeps failing is dropped
// without holding up the next command, and a UID with a lost part is not stored.
TEST_F(SiteDaemon, RetFaultsAreSkippedOrDropped) {
    SiteRun site({.firmware = EMU_EXPECTED_FIRMWARE});
    sitesim::RetState ret2 = site.mcu().ret(2);
    ret2.alarms[0] = 1;  // MOTOR-JAM
    site.mcu().set_ret(2, ret2);
    // A single failing alarm read hits RET 1, the first in the poll. RET 2 is read next and must
    // still raise its alarm.
    site.mcu().set_fault({sitesim::McuFaultKind::Exception, 4, sitesim::kRegRetAlarm, 1});
    site.mcu().set_fault({sitesim::McuFaultKind::NoAnswer, 0, sitesim::kRegRetTilt + 1, 3});
    ASSERT_TRUE(site.start(SITE_DAEMON, config_file(SITE_CONFIG, alarm_polls_of_two_rets)))
        << site.output();
    ASSERT_TRUE(site.backend().wait_greeting(5s));
    auto &backend = site.backend();
    backend.send_command({0, 2, 3, 0, 0, 0, 0, 0});  // get tilt of RET 2: its reads fail
    // This command waits behind the failing get tilt, so its writes to 77 and 78 show that the
    // queue moves on.
    backend.send_command({4, 1, 1, 0, 0, 0, 0, 0});
    backend.send_command({2, 1, 1, 1, 1, 1, 1, 1});  // UID part 1 lost
    backend.send_command({3, 2, 2, 2, 2, 2, 2, 0});
    EXPECT_TRUE(ecpri_test::eventually(
        [&] {
            const auto w = writes(site.mcu().requests());
            return count_of_write(w, {77, 1}) == 1 && count_of_write(w, {78, 1}) == 1;
        },
        10s))
        << site.output();
    EXPECT_TRUE(site.wait_output("Get tilt of RET 2 dropped after 3 failed reads"));
    // Parts 2 and 3 fill the indexes 6 to 12 and 13 to 18, so index 18 is the last byte of part 3.
    // Waiting for its line means that part has arrived before the store register is checked below.
    EXPECT_TRUE(site.wait_output("UID[18]:2"));
#if SITE_PROFILE == 1
    EXPECT_TRUE(backend.wait_reports([](const auto &r) { return !of(r, 24, 2).empty(); }, 10s))
        << site.output();
    EXPECT_TRUE(site.wait_output("alarms of RET 1 skipped"));
#endif
    EXPECT_TRUE(of(backend.reports(), 52, 0).empty());
    // The lost part would have brought the RET number and the first 6 bytes, so the UID is
    // incomplete and must not be stored.
    for (const auto &w : writes(site.mcu().requests())) {
        EXPECT_NE(w.first, sitesim::kRegRetUidStore);
    }
}

TEST_F(SiteDaemon, UnreachableBoardSendsEventOneAndFails) {
    SiteRun site({.board = false, .firmware = EMU_EXPECTED_FIRMWARE});
    ASSERT_TRUE(
        site.start(SITE_DAEMON,
                   config_file(SITE_CONFIG, [](json_object *root) { only_channels(root, {}, 1); })))
        << site.output();
    // The daemon has to give up by itself; an empty status means that it was still running after
    // 30 s.
    const auto status = site.wait_exit(30s);
    ASSERT_TRUE(status.has_value()) << site.output();
    // An exit status keeps the low 8 bits, which turns -1 into 255.
    EXPECT_EQ(*status, 255);  // main's -1
    // The backend link does not depend on the board, so the greeting is expected even in a run
    // that fails.
    EXPECT_TRUE(site.backend().wait_greeting(1s));
    EXPECT_TRUE(
        site.backend().wait_reports([](const auto &r) { return of(r, 1, 2).size() == 1; }, 5s));
    EXPECT_NE(site.output().find("Connection failed: "), std::string::npos) << site.output();
}

}  // namespace

}  // namespace siterun
