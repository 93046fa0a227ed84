// The way out of the driver's packets in a fuzz target: the packet writer sends on a loopback
// socket pair, and the target reads the datagram back with the packet parser, as the board
// would receive it.
#pragma once

#include "ecpri_dev_type.h"

namespace fuzz {

class PacketLine {
  public:
    // Two sockets on the loopback addresses `from` and `to`.
    PacketLine(const char *from, const char *to);

    // Frames and sends the packet with the writer, which must send `datagram_bytes` (padding
    // included), and parses what arrived; aborts when anything else happens.
    ecpri_pkt_t round_trip(ecpri_pkt_t pkt, long datagram_bytes);

  private:
    xports_st out_{};
    int in_;
};

}  // namespace fuzz
