/*
 * Estimates three clock rates by sampling their counters, sleeping and sampling again; the growth
 * over the wait, divided by a constant, is the rate in MHz. The report uses the same wait_ms that
 * other board code calls for its pauses. No state is kept between calls.
 */
#include "clock_rate_report.h"

#include <time.h>

#include <cstdio>

#include "ecpri_driver.h"

namespace board_clock {

namespace {

constexpr uint32_t kBusClkCount = 0x02000024;
constexpr uint32_t kBusRdoCount = 0x0200004C;
constexpr uint32_t kLvdsCount = 0x0200007C;
constexpr long kReportWaitMs = 10;
// Tied to kReportWaitMs: a growth of 1228800 counts in 10 ms prints as 122, the fraction dropped.
constexpr uint32_t kCountsPerMhz = 10000;  // in 10 ms

struct Counters {
    uint32_t bus, rdo, lvds;
};

Counters read_counters(xports_st *x) {
    const uint32_t bus = mboardaxil_readl(x, kBusClkCount);
    const uint32_t rdo = mboardaxil_readl(x, kBusRdoCount);
    const uint32_t lvds = mboardaxil_readl(x, kLvdsCount);
    return {bus, rdo, lvds};
}

// The difference in 32 bits, so that a counter wrap between the readings is harmless.
unsigned long mhz(uint32_t first, uint32_t second) {
    return static_cast<uint32_t>(second - first) / kCountsPerMhz;
}

}  // namespace

void wait_ms(long ms) {
    // Split because nanosleep rejects a nanosecond part of a full second or more: 1500 ms becomes
    // 1 s and 500000000 ns.
    const timespec ts{ms / 1000, ms % 1000 * 1000000};
    nanosleep(&ts, nullptr);
}

void report_clock_rates(xports_st *ctr_xports) {
    const Counters first = read_counters(ctr_xports);
    wait_ms(kReportWaitMs);
    const Counters second = read_counters(ctr_xports);
    printf("REG_BUS_CLK_COUNT %lu Mhz\n", mhz(first.bus, second.bus));
    printf("REG_BUS_RDO_COUNT %lu Mhz\n", mhz(first.rdo, second.rdo));
    printf("REG_LVDS_COUNT    %lu Mhz\n", mhz(first.lvds, second.lvds));
}

}  // namespace board_clock
