// The links between a driver object and its channel records: the channel's index, its driver
// object and its two halves' owner. Set by the defaults and again by the start for every
// configured channel, so that a channel the caller added still belongs to its object.
#pragma once

#include "ecpri_dev_type.h"

namespace ecpri {

inline void link_channel(ecpri_driver_st &drv, int i) {
    channel_st &ch = drv.block_node.channel[i];
    ch.channel_index = i;
    ch.ecpri_driver = &drv;
    ch.rx_channel.crntchan = &ch;
    ch.tx_channel.crntchan = &ch;
}

}  // namespace ecpri
