#include "packet_line.h"

#include "ecpri_trnpif/ecpri_packet.h"
#include "fuzz_check.h"
#include "loopback_udp.h"

namespace fuzz {

PacketLine::PacketLine(const char *from, const char *to) : in_(bound_udp(to)) {
    out_.sockfd = bound_udp(from);
    out_.si_other = local_address(in_);
    out_.si_other_addr_size = sizeof(out_.si_other);
}

ecpri_pkt_t PacketLine::round_trip(ecpri_pkt_t pkt, long datagram_bytes) {
    check(write_packet_buffer(&pkt, &out_) == datagram_bytes);
    unsigned char wire[64];
    const long n = receive_now(in_, wire, sizeof(wire));
    check(n == datagram_bytes);
    ecpri_pkt_t back{};
    check(parse_buffer_packet(&back, wire, n) == 1);
    return back;
}

}  // namespace fuzz
