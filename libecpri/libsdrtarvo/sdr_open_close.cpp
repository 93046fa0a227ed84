// msdr_open and msdr_close: a handle is a zeroed driver object that carries the signature;
// closing it stops the driver and gives back everything the start took.
#include <stdio.h>
#include <stdlib.h>

#include <initializer_list>

#include "ad9361.h"
#include "ecpri_driver.h"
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

// The stop leaves the receive slots of the transports to the owner of the object; the handle is
// freed next, so they are given back here. (The Etherbone socket stays open for the process: a
// later handle on the same host address takes it up again.)
void release_receive_slots(RavarOVIState &s) {
    const uint32_t last = sdr::configured_channels(s);
    for (xports_st *side : {s.src_xports, s.snk_xports}) {
        for (uint32_t k = 0; k <= last && k < ECPRI_MAX_XPORTS; ++k) {
            for (unsigned char *&b : side[k].buf_rds) {
                free(b);
                b = nullptr;
            }
        }
    }
}

// The transceiver state of a successful bring-up (its record and its SPI device) goes with the
// handle.
void release_transceiver(block_node_st &node) {
    ad9361_rf_phy *phy = node.ad9361_phy;
    node.ad9361_phy = nullptr;
    if (phy != nullptr) {
        free(phy->spi);
        free(phy);
    }
}

}  // namespace

extern "C" {

RavarOVIState *msdr_open(const char *args) {
    (void)args;
    auto *s = static_cast<RavarOVIState *>(calloc(1, sizeof(RavarOVIState)));
    if (s != nullptr) {
        s->driver_sig = ECPRI_DRIVER_SIGNATURE;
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
    release_receive_slots(*s);
    release_transceiver(s->block_node);
    s->driver_sig = 0;
    free(s);
}

}  // extern "C"
