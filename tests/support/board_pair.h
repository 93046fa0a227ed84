// Settings of a simulated board on a loopback pair (for tests that link the board).
#pragma once

#include "board_sim.h"
#include "loopback.h"

namespace ecpri_test {

inline boardsim::BoardConfig board_config_for(const LoopbackPair &pair) {
    boardsim::BoardConfig c;
    c.host_addr = pair.host;
    c.board_addr = pair.board;
    return c;
}

}  // namespace ecpri_test
