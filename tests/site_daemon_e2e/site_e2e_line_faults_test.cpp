// The daemon program's readings while the UART line between the board and the site
// microcontroller stalls or carries noise: a late or garbled reply may cost the transaction
// it meets, but within one period after the fault every reading is its own channel's again.
#include <array>
#include <thread>

#include "eventually.h"
#include "site_e2e.h"

namespace siterun {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Digital channels D1 to D4 (ids 1 to 4, type 1, raw values), each with a value of its own, so
// that a reading carrying another channel's register shows.
#if SITE_PROFILE == 1
constexpr int kFirstPort = 116;
#else
constexpr int kFirstPort = 104;
#endif
constexpr int kChannels = 4;
constexpr int kDigital = 1;
constexpr auto kPeriod = 1s;

uint16_t raw_of(int id) {
    return static_cast<uint16_t>(1000 + 11 * id);
}

std::string four_channels_every_tick() {
    return quiet_config([](json_object *root) {
        for (int id = 1; id <= kChannels; ++id) {
            const std::string key = "Sensor_D" + std::to_string(id);
            set_key(root, key.c_str(), "State", "ON");
            set_key(root, key.c_str(), "Time", 1);
        }
    });
}

struct Tally {
    int right = 0;
    int wrong = 0;
};

// Readings of the four channels that arrived at `from` or later.
Tally tally(const std::vector<sitesim::BackendReport> &reports, Clock::time_point from) {
    Tally t;
    for (const auto &r : reports) {
        if (r.type != kDigital || r.id < 1 || r.id > kChannels || r.at < from) {
            continue;
        }
        (r.value == raw_of(r.id) ? t.right : t.wrong) += 1;
    }
    return t;
}

struct LineFaultCase {
    const char *name;
    boardsim::UartFault fault;
    std::chrono::milliseconds lasts;  // a stall ends by itself; noise is switched off after it
    bool switch_off;
};

void PrintTo(const LineFaultCase &c, std::ostream *os) {
    *os << c.name;
}

class SiteLineFaults : public SiteCase, public testing::WithParamInterface<LineFaultCase> {};

TEST_P(SiteLineFaults, ReadingsAreRightAgainWithinOnePeriod) {
    const LineFaultCase &c = GetParam();
    SiteRun site({.firmware = EMU_EXPECTED_FIRMWARE});
    for (int id = 1; id <= kChannels; ++id) {
        site.mcu().script_sensor(kFirstPort + id - 1, {raw_of(id)});
    }
    ASSERT_TRUE(site.start(SITE_DAEMON, four_channels_every_tick())) << site.output();
    auto &backend = site.backend();
    ASSERT_TRUE(backend.wait_reports(
        [](const auto &r) {
            for (int id = 1; id <= kChannels; ++id) {
                if (of(r, id, kDigital).size() < 2) {
                    return false;
                }
            }
            return true;
        },
        15s))
        << site.output();
    const Tally before = tally(backend.reports(), Clock::time_point{});
    EXPECT_EQ(before.wrong, 0);

    boardsim::UartCore &uart = *site.uart();
    const uint64_t applied = uart.stats().faults_applied;
    uart.set_fault(boardsim::UartDirection::FromPeer, c.fault);
    ASSERT_TRUE(ecpri_test::eventually([&] { return uart.stats().faults_applied > applied; }, 5s));
    Clock::time_point fault_end = Clock::now() + c.lasts;
    if (c.switch_off) {
        std::this_thread::sleep_for(c.lasts);
        uart.clear_faults();
        fault_end = Clock::now();
    }
    const Clock::time_point from = fault_end + kPeriod;
    std::this_thread::sleep_until(from + 4 * kPeriod);

    const Tally after = tally(backend.reports(), from);
    EXPECT_EQ(after.wrong, 0) << after.right << " right";
    EXPECT_GE(after.right, 3 * kChannels);
    // A late reply may still be taken by the one request it meets on the line, never by more.
    EXPECT_LE(tally(backend.reports(), Clock::time_point{}).wrong, 1);
    EXPECT_EQ(of(backend.reports(), 2, 2).size(), 0u) << "firmware mismatch reported";
}

INSTANTIATE_TEST_SUITE_P(
    Uart, SiteLineFaults,
    testing::Values(
        LineFaultCase{"StallOf800ms", {boardsim::UartFaultKind::Stall, 800, 1}, 800ms, false},
        LineFaultCase{"StallOf3s", {boardsim::UartFaultKind::Stall, 3000, 1}, 3000ms, false},
        LineFaultCase{"NoiseFor1s", {boardsim::UartFaultKind::Garbage, 4}, 1000ms, true}),
    [](const testing::TestParamInfo<LineFaultCase> &info) { return std::string(info.param.name); });

}  // namespace

}  // namespace siterun
