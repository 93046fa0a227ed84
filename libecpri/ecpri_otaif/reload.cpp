// FPGA reload through the ICAP port, and the board-interface names of the flash calls.
#include <stdio.h>

#include "ecpri_driver.h"
#include "etherbone_flash.h"
#include "libsdrtarvo/argument_check.h"

namespace {

constexpr uint32_t kIcapCommandRegister = 4;
constexpr uint32_t kIcapReload = 15;

}  // namespace

extern "C" {

void etherbone_reload(xports_st *ctr_xports) {
    if (!sdr::given(ctr_xports, __func__, "ctr_xports")) {
        return;
    }
    mboardaxil_writel(ctr_xports, EBOTA_REG_ICAP_ADDR, kIcapCommandRegister);
    mboardaxil_writel(ctr_xports, EBOTA_REG_ICAP_DATA, kIcapReload);
    mboardaxil_writel(ctr_xports, EBOTA_REG_ICAP_SEND, 1);
    printf("ICAP requset done. Please wait for FPGA restart \n");
}

void mboardif_reload(xports_st *ctr_xports) {
    etherbone_reload(ctr_xports);
}

// A failed shift comes back as all ones, so this returns 0xFF, the same as a stored 0xFF byte.
uint8_t mboardif_flash_read(xports_st *ctr_xports, uint32_t addr) {
    return etherbone_flash_read(ctr_xports, addr);
}

// Answered from a constant, without any traffic to the board.
int mboardif_flash_get_erase_block_size(xports_st *ctr_xports) {
    return etherbone_flash_get_erase_block_size(ctr_xports);
}

int mboardif_flash_write(xports_st *ctr_xports, const uint8_t *buf, uint32_t base, uint32_t size,
                         etherbone_flash_progress_cb progress_cb, void *opaque) {
    return etherbone_flash_write(ctr_xports, buf, base, size, progress_cb, opaque);
}

}  // extern "C"
