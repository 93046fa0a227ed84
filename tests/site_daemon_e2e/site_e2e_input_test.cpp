// The daemon program with inputs at their limits: radio states that follow each other closely,
// a flood of datagrams from another address, truncated commands, and register numbers in the
// configuration that do not fit a Modbus register address.
#include <array>
#include <thread>

#include "eventually.h"
#include "site_e2e.h"
#include "udp_socket.h"

namespace siterun {

namespace {

using namespace std::chrono_literals;

class SiteInput : public SiteCase {
  protected:
    void SetUp() override {
        SiteCase::SetUp();
        if (!IsSkipped()) {
            site_ = std::make_unique<SiteRun>(SiteOptions{.firmware = EMU_EXPECTED_FIRMWARE});
        }
    }

    // Starts the daemon with `config` and waits for its greeting.
    void start(const std::string &config) {
        ASSERT_TRUE(site_->start(SITE_DAEMON, config)) << site_->output();
        ASSERT_TRUE(site_->backend().wait_greeting(5s));
    }

    sitesim::SiteMcu &mcu() { return site_->mcu(); }
    sitesim::TestBackend &backend() { return site_->backend(); }
    std::vector<std::pair<int, int>> mcu_writes() { return writes(mcu().requests()); }

    std::unique_ptr<SiteRun> site_;
};

bool writes_register(const std::vector<std::pair<int, int>> &w, int reg) {
    return std::any_of(w.begin(), w.end(), [&](const auto &one) { return one.first == reg; });
}

// A second radio state that comes while the first one is being written is the one that stays:
// each round ends with both registers holding the state the backend sent last.
TEST_F(SiteInput, LastRadioStateSentIsTheOneWritten) {
    ASSERT_NO_FATAL_FAILURE(start(quiet_config()));
    auto &backend = this->backend();
    backend.set_pace(10ms);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const uint8_t first = round % 2 == 0 ? 1 : 0;
        const uint8_t last = 1 - first;
        mcu().clear_log();
        backend.send_command({4, first, first, 0, 0, 0, 0, 0});
        backend.send_command({4, last, last, 0, 0, 0, 0, 0});
        EXPECT_TRUE(ecpri_test::eventually(
            [&] {
                return writes_register(mcu_writes(), sitesim::kRegRadioAlarm) &&
                       mcu().reg(sitesim::kRegRadioOn) == last &&
                       mcu().reg(sitesim::kRegRadioAlarm) == last;
            },
            3s));
        std::this_thread::sleep_for(300ms);  // nothing else follows
        EXPECT_EQ(mcu().reg(sitesim::kRegRadioOn), last);
        EXPECT_EQ(mcu().reg(sitesim::kRegRadioAlarm), last);
    }
}

// While a get tilt keeps the command receiver busy, 3,000 datagrams from another address
// arrive; the backend's commands sent meanwhile are all carried out, in order.
TEST_F(SiteInput, FloodFromAnotherAddressDoesNotCrowdOutTheBackend) {
    ASSERT_NO_FATAL_FAILURE(start(quiet_config()));
    auto &backend = this->backend();
    backend.set_pace(5ms);
    backend.send_command({0, 3, 3, 0, 0, 0, 0, 0});  // get tilt of RET 3: 200 ms and more
    std::this_thread::sleep_for(30ms);

    constexpr size_t kFlood = 3000;
    boardsim::UdpSocket stranger(boardsim::make_addr("127.0.0.2", 0), 0);
    std::array<uint8_t, 8> radio_on = {4, 1, 1, 0, 0, 0, 0, 0};
    std::vector<uint8_t *> bufs(kFlood, radio_on.data());
    std::vector<size_t> lens(kFlood, radio_on.size());
    const sockaddr_in daemon = boardsim::make_addr(kDaemonIp, kBackendPort);
    EXPECT_EQ(stranger.send_many(daemon, bufs.data(), lens.data(), kFlood), kFlood);

    for (uint8_t n = 1; n <= sitesim::kRets; ++n) {
        backend.send_command({0, n, 2, n, 0, 0, 0, 0});  // RET n to 10 n + 10
    }
    EXPECT_TRUE(ecpri_test::eventually(
        [&] {
            for (int n = 1; n <= sitesim::kRets; ++n) {
                if (mcu().ret(n).tilt != 10 * n + 10) {
                    return false;
                }
            }
            return true;
        },
        10s))
        << site_->output();
    EXPECT_FALSE(writes_register(mcu_writes(), sitesim::kRegRadioOn));
}

// A command shorter than the fields its kind uses is ignored with a line; padding still
// stands in for fields a kind does not use (a get tilt has no step).
TEST_F(SiteInput, TruncatedCommandsAreIgnored) {
    sitesim::RetState ret1 = mcu().ret(1);
    ret1.tilt = 70;
    mcu().set_ret(1, ret1);
    ASSERT_NO_FATAL_FAILURE(start(quiet_config()));
    auto &backend = this->backend();
    backend.set_pace(50ms);
    const std::vector<std::vector<uint8_t>> truncated = {
        {4}, {4, 1}, {0, 2, 2}, {0, 1}, {}, {1, 2, 3, 4, 5, 6, 7}, {3, 1, 2, 3, 4, 5},
    };
    for (const auto &bytes : truncated) {
        backend.send_datagram(bytes);
    }
    backend.send_datagram({0, 1, 3});     // get tilt of RET 1
    backend.send_datagram({4, 1, 0, 0});  // radio on, no alarm
    ASSERT_TRUE(ecpri_test::eventually(
        [&] { return writes_register(mcu_writes(), sitesim::kRegRadioAlarm); }, 5s))
        << site_->output();
    std::this_thread::sleep_for(300ms);
    const auto w = mcu_writes();
    const std::vector<std::pair<int, int>> expected = {
        {sitesim::kRegRetNumber, 1},
        {sitesim::kRegRetCommand, 3},
        {sitesim::kRegRadioOn, 1},
        {sitesim::kRegRadioAlarm, 0},
    };
    std::vector<std::pair<int, int>> commanded;
    for (const auto &one : w) {
        if (one.first != sitesim::kRegAverage && one.first < 100) {
            commanded.push_back(one);
        }
    }
    EXPECT_EQ(commanded, expected) << site_->output();
    EXPECT_EQ(of(backend.reports(), 51, 0).size(), 1u);  // the get tilt's reply
    const std::string out = site_->output();
    size_t lines = 0;
    for (size_t at = out.find("too short"); at != std::string::npos;
         at = out.find("too short", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, truncated.size()) << out;
    EXPECT_EQ(out.find("UID["), std::string::npos);
}

// A "Port" outside 0-65535 would reach another register through libmodbus's 16-bit address:
// the channel or output stays off, and no request goes to the register it aliases.
TEST_F(SiteInput, PortOutsideTheRegisterRangeIsRefused) {
    constexpr int kAliasOfSensor = 310;  // 65846
    constexpr int kAliasOfRelay = 30;    // 65566, MB_RET_COMMAND
    mcu().set_register(kAliasOfSensor, 4242);
    ASSERT_NO_FATAL_FAILURE(start(quiet_config([](json_object *root) {
        set_key(root, "Sensor_D1", "Port", 65536 + kAliasOfSensor);
        set_key(root, "Sensor_D1", "State", "ON");
        set_key(root, "Sensor_D1", "Time", 1);
        set_key(root, "Relay1", "Port", 65536 + kAliasOfRelay);
        set_key(root, "Relay1", "State", "ON");
        set_key(root, "Relay2", "Port", -1);
        set_key(root, "Relay2", "State", "OFF");
    })));
    ASSERT_TRUE(site_->wait_output("version is")) << site_->output();
    std::this_thread::sleep_for(2500ms);  // two ticks and more
    const auto log = mcu().requests();
    for (const auto &r : log) {
        EXPECT_NE(r.addr, kAliasOfSensor) << "function " << int(r.function);
        EXPECT_NE(r.addr, kAliasOfRelay) << "function " << int(r.function);
        EXPECT_NE(r.addr, 0xFFFF) << "function " << int(r.function);
    }
    for (const auto &r : backend().reports()) {
        EXPECT_NE(r.value, 4242);
    }
    const std::string out = site_->output();
    EXPECT_NE(out.find("\"PORT-Sensor_D1\" 65846 is outside 0-65535"), std::string::npos) << out;
    EXPECT_NE(out.find("\"PORT-Relay1\" 65566 is outside 0-65535"), std::string::npos);
    EXPECT_NE(out.find("\"PORT-Relay2\" -1 is outside 0-65535"), std::string::npos);
}

}  // namespace

}  // namespace siterun
