// The board's clock-rate report: free-running counters read twice, 10 ms apart.
#include <cstdio>

#include "ad9361_hooks.h"
#include "board_access.h"
#include "board_registers.h"

namespace bringup {

namespace {

constexpr unsigned long kReportWaitMs = 10;
constexpr uint32_t kCountsPerMhzIn10Ms = 10000;

struct Counters {
    uint32_t bus, rdo, lvds;
};

Counters read_counters(xports_st *x) {
    const uint32_t bus = readl(x, board_reg::kBusClkCount);
    const uint32_t rdo = readl(x, board_reg::kBusRdoCount);
    const uint32_t lvds = readl(x, board_reg::kLvdsCount);
    return {bus, rdo, lvds};
}

// The difference in 32 bits, so that a counter wrap between the readings is harmless.
unsigned long mhz(uint32_t first, uint32_t second) {
    return static_cast<uint32_t>(second - first) / kCountsPerMhzIn10Ms;
}

}  // namespace

void wait_ms(unsigned long ms) {
    mdelay(ms);
}

void report_clock_rates(xports_st *x) {
    const Counters a = read_counters(x);
    wait_ms(kReportWaitMs);
    const Counters b = read_counters(x);
    printf("REG_BUS_CLK_COUNT %lu Mhz\n", mhz(a.bus, b.bus));
    printf("REG_BUS_RDO_COUNT %lu Mhz\n", mhz(a.rdo, b.rdo));
    printf("REG_LVDS_COUNT    %lu Mhz\n", mhz(a.lvds, b.lvds));
}

}  // namespace bringup
