// Pacing of the send streamer's packets in the SDR call library's build: packets leave no
// faster than twice the channel's sample rate, so that a burst written ahead of time reaches
// the board spread out, while a writer that keeps real time is never held below the rate.
#pragma once

#include "ecpri_dev_type.h"

namespace ecpri::iq {

// Called after each IQ packet of `frames` sample frames sent on the channel: waits, when the
// calling thread's packets on this channel are ahead of the paced schedule.
void pace_sent_packet(const channel_st &ch, uint32_t frames);

}  // namespace ecpri::iq
