// The transceiver's RESETB and SYNC lines: bits of the daughter-board control register, each
// holding the complement of the line level.
#include <cstdio>

#include "ad9361_hooks.h"
#include "ecpri_api/board_registers.h"
#include "ecpri_driver.h"

namespace {

xports_st *control_transport(const adctrl_device &dev) {
    return &dev.driver_channel_ptnr->ecpri_driver->ctr_xports;
}

// The register bit of a line, 0 for a line the board does not have.
uint32_t line_bit(unsigned gpio) {
    switch (gpio) {
        case 0:
            return board_reg::kDbResetb;
        case 1:
            return board_reg::kDbSync;
        default:
            return 0;
    }
}

}  // namespace

extern "C" {

void gpio_init(adctrl_device *gpio_device, channel_st *driver_channel_ptnr) {
    gpio_device->driver_channel_ptnr = driver_channel_ptnr;
    gpio_device->device_id = 0;
}

void gpio_direction(adctrl_device, uint8_t, uint8_t) {}

void gpio_data(adctrl_device, uint8_t, uint8_t) {}

bool gpio_is_valid(adctrl_device gpio_device, int) {
    return mboardaxil_readl(control_transport(gpio_device), board_reg::kDboardCtrl) !=
           board_reg::kFailedRead;
}

// A failed read is not written back: its all-ones word would drive every bit of the board.
void gpio_set_value(adctrl_device gpio_device, unsigned gpio, int value) {
    const uint32_t bit = line_bit(gpio);
    if (bit == 0) {
        return;
    }
    xports_st *x = control_transport(gpio_device);
    uint32_t v = mboardaxil_readl(x, board_reg::kDboardCtrl);
    if (v == board_reg::kFailedRead) {
        printf("gpio_set_value : REG_DBOARD_CTRL read failed, line %u not set\n", gpio);
        return;
    }
    v &= ~bit;
    if (value == 0) {
        v |= bit;
    }
    mboardaxil_writel(x, board_reg::kDboardCtrl, v);
}

}  // extern "C"
