// Register access and shared steps of the board bring-up.
#pragma once

#include <cstdint>

#include "ad9361_hooks.h"
#include "clock_rate_report.h"
#include "ecpri_driver.h"

namespace bringup {

inline uint32_t readl(xports_st *x, uint32_t addr) {
    return mboardaxil_readl(x, addr);
}
inline void writel(xports_st *x, uint32_t addr, uint32_t value) {
    mboardaxil_writel(x, addr, value);
}

// The caller's start-value arrays of the AD9361 bring-up.
struct StartValues {
    const uint64_t *tx_lo_freq_khz;
    const uint32_t *tx_smp_frq_hz;
    const uint32_t *tx_rf_frq_hz;
    const uint32_t *attenuation_mdb;
    const uint64_t *rx_lo_freq_khz;
    const uint32_t *rx_smp_frq_hz;
    const uint32_t *rx_rf_frq_hz;
    const uint8_t *rx_gc_mode;
    const int32_t *rx_rf_gain;
};

// The SPI master's loopback check: set-up, one 4-byte exchange, the bytes printed.
void check_spi_master(ecpri_driver_st *drv);

// Waits ms milliseconds (resumed after a signal).
inline void wait_ms(unsigned long ms) {
    mdelay(ms);
}

}  // namespace bringup
