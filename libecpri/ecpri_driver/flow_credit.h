// Transmit flow control shared by the send streamer and the send worker: the credit test, the
// acknowledgement that goes ahead of IQ packets, and the counts of what was sent.
#pragma once

#include <stdint.h>

#include "ecpri_dev_type.h"

namespace ecpri::flow {

inline constexpr uint32_t kFcAckBytes = 24;  // unpadded flow-control acknowledgement

// True when the window (if enabled) has room for a packet of len bytes and the packet limit
// (if enabled) lets one more packet out.
bool tx_credit_available(const tx_channel_st &tx, uint32_t len);

// A flow-control packet of revision 1 without time value: an acknowledgement (ack) or a
// response, `len` bytes long before padding; every field not set here is 0.
ecpri_pkt_t fc_packet(bool ack, uint32_t len);

// Builds the flow-control acknowledgement for the IQ packet with sequence id ndseqid that is
// about to follow it, and counts it as sent.
ecpri_pkt_t take_fc_ack(channel_st &ch, uint16_t ndseqid);

// Counts one sent packet of len bytes (unpadded).
void count_sent(tx_channel_st &tx, uint32_t len);

// Applies a flow-control response from the board to the channel's transmit credit: the
// board's running counts are stored as they come, and the response flag is raised.
void apply_response(tx_channel_st &tx, const pkt_fc_t &rsp);

// The process-wide flag that a flow-control response arrived since the last acknowledgement.
bool response_arrived();
void clear_response_arrived();

}  // namespace ecpri::flow
