#include "loopback_addresses.h"

#include <arpa/inet.h>

namespace ecpri_test {

LoopbackPair loopback_pair(uint8_t area, uint8_t index) {
    LoopbackPair p;
    const std::string base = "127." + std::to_string(area) + "." + std::to_string(index) + ".";
    p.host = base + "1";
    p.board = base + "2";
    p.host_n = inet_addr(p.host.c_str());
    p.board_n = inet_addr(p.board.c_str());
    return p;
}

void aim_driver_at(ecpri_driver_st &drv, const LoopbackPair &pair) {
    for (xports_st *side : {drv.src_xports, drv.snk_xports}) {
        for (int k = 0; k < 2; ++k) {
            side[k].me_ipaddr = pair.host_n;
            side[k].other_ipaddr = pair.board_n;
        }
    }
    drv.ctr_xports.me_ipaddr = pair.host_n;
    drv.ctr_xports.other_ipaddr = pair.board_n;
}

}  // namespace ecpri_test
