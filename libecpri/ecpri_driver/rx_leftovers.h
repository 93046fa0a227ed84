// What a channel's receive side still holds from an earlier run of its RX core: the packets in
// its received-IQ queue (a partly taken one among them) and the datagrams waiting on its IQ
// socket. A new start of the core drops them, so that its first burst is the first read.
#pragma once

#include "ecpri_dev_type.h"

namespace ecpri {

// Frees the channel's queued IQ packets and discards the datagrams waiting on its IQ
// transport. The channel belongs to a running driver; no streamer may run on it meanwhile.
void discard_received_iq(channel_st &ch);

}  // namespace ecpri
