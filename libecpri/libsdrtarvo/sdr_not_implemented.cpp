// The calls of the family this board does not offer: each says so and gives a neutral result.
#include <stdio.h>

#include "sdr_handle.h"
#include "sdr_interface.h"

extern "C" {

double msdr_get_abs_tx_power(RavarOVIState *s, int channel) {
    (void)channel;
    if (!sdr::signed_handle(s)) {
        return 0.0;
    }
    printf("%s: not implemented", __func__);
    return 0.0;
}

double msdr_get_abs_rx_power(RavarOVIState *s, int channel) {
    (void)channel;
    if (!sdr::signed_handle(s)) {
        return 0.0;
    }
    printf("%s: not implemented", __func__);
    return 0.0;
}

int64_t sdr_get_tai_time(RavarOVIState *s, int *ptai_offset) {
    (void)ptai_offset;
    if (!sdr::signed_handle(s)) {
        return 0;
    }
    printf("%s: not implemented", __func__);
    return 0;
}

void msdr_dump_info(RavarOVIState *s, msdr_printf_cb cb, void *opaque) {
    (void)cb;
    (void)opaque;
    if (!sdr::signed_handle(s)) {
        return;
    }
    printf("%s: not implemented", __func__);
}

}  // extern "C"
