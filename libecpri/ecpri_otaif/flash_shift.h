// Single flash shifts over Etherbone, the steps of the flash calls. Internal to the library.
#pragma once

#include <stdint.h>

#include "etherbone_flash.h"

extern "C" {

// One shift as *m describes it; fills m->rx_data. 0; -22 when tx_len is outside 8..40
// (nothing written); -10 when the done bit did not come or the transport failed (message
// printed, rx_data all ones).
int etherbone_flash_spi(xports_st *ctr_xports, etherbone_ioctl_flash *m);
// One shift framed by the chip select: cmd in bits 39-32, tx_data in bits 31-0. Returns the
// bits clocked in (all ones when the shift failed).
uint64_t ebota_flash_spi(xports_st *ctr_xports, int tx_len, uint8_t cmd, uint32_t tx_data);

}  // extern "C"
