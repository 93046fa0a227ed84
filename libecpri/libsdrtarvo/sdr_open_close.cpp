// msdr_open and msdr_close: a handle is a zeroed driver object that carries the signature;
// closing it stops the driver and gives back everything the start took.
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

#include "ecpri_driver.h"
#include "ecpri_driver/transceiver_record.h"
#include "sdr_handle.h"
#include "sdr_interface.h"

namespace {

void print_queue_values(const RavarOVIState &s) {
    for (uint32_t i = 0; i < sdr::configured_channels(s); ++i) {
        const channel_st &ch = s.block_node.channel[i];
        printf("queue values chn[%d] %lu %lu %lu %lu \n", static_cast<int>(i),
               static_cast<unsigned long>(ch.rx_channel.max_qunum),
               static_cast<unsigned long>(ch.rx_channel.tick_rate),
               static_cast<unsigned long>(ch.tx_channel.max_qunum),
               static_cast<unsigned long>(ch.tx_channel.tick_rate));
    }
}

// No transport of a new handle has a socket until the start opens it: descriptor 0 is some
// other file of the host's.
void mark_transports_unopened(RavarOVIState &s) {
    for (xports_st *side : {s.src_xports, s.snk_xports}) {
        for (int k = 0; k < ECPRI_MAX_XPORTS; ++k) {
            side[k].sockfd = -1;
        }
    }
    s.ctr_xports.sockfd = -1;
}

}  // namespace

extern "C" {

RavarOVIState *msdr_open(const char *args) {
    (void)args;
    auto *s = static_cast<RavarOVIState *>(calloc(1, sizeof(RavarOVIState)));
    if (s != nullptr) {
        s->driver_sig = ECPRI_DRIVER_SIGNATURE;
        mark_transports_unopened(*s);
    }
    return s;
}

void msdr_close(RavarOVIState *s) {
    if (!sdr::signed_handle(s)) {
        return;
    }
    printf("closing msdr driver \n");
    print_queue_values(*s);
    const int rc = ecpri_stop_proc(s);
    printf("msdr driver stop result %d \n", rc);
    ecpri::release_transceiver(s->block_node);
    s->driver_sig = 0;
    free(s);
}

}  // extern "C"
