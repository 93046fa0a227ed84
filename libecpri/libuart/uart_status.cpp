// Status of the UART core: FIFO fill levels and the divider in force.
#include <stdio.h>

#include "ecpri_driver.h"
#include "libsdrtarvo/argument_check.h"
#include "uart_word.h"

namespace ecuart {

bool read_status(xports_st &x, Status &status) {
    const uint32_t reg = mboardaxil_readl(&x, ECUART_REG_CTRL);
    if (reg == kLinkFailed) {
        status = {0, 0, 0};
        return false;
    }
    status.clk_div = static_cast<uint16_t>(reg & 0xFFFF);
    status.rdbuf_full = (reg >> 16) & 0xFF;
    status.wrbuf_free = (reg >> 24) & 0xFF;
    return true;
}

}  // namespace ecuart

extern "C" {

int ecuart_status_update(xports_st *ctr_xports, struct ecuart_status *status) {
    if (!sdr::given(ctr_xports, __func__, "ctr_xports") ||
        !sdr::given(status, __func__, "status")) {
        return ECUART_ERR_NULL;
    }
    return ecuart::read_status(*ctr_xports, *status) ? 0 : ECUART_ERR_LINK;
}

int ecuart_status(RavarOVIState *s, struct ecuart_status *status) {
    if (check_driver_obj_exist(s) != 0) {
        return ECUART_ERR_HANDLE;
    }
    if (!sdr::given(status, __func__, "status")) {
        return ECUART_ERR_NULL;
    }
    return ecuart_status_update(&s->ctr_xports, status);
}

}  // extern "C"
