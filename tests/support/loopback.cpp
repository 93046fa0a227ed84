#include "loopback.h"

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

}  // namespace ecpri_test
