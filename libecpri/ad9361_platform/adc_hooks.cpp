// The FPGA ADC-core hooks: this board has no such core to drive.
#include "ad9361_hooks.h"

extern "C" {

void axiadc_init(ad9361_rf_phy *) {}

int axiadc_post_setup(ad9361_rf_phy *) {
    return 0;
}

uint32_t axiadc_read(axiadc_state *, uint32_t) {
    return 0;
}

void axiadc_write(axiadc_state *, uint32_t, uint32_t) {}

int axiadc_set_pnsel(axiadc_state *, int, uint32_t) {
    return 0;
}

void axiadc_idelay_set(axiadc_state *, uint32_t, uint32_t) {}

}  // extern "C"
