// Demo step: the simulated board, in this process, on the build's board address.
#include <stdio.h>

#include <memory>

#include "board_sim.h"
#include "demo_board_access.h"
#include "demo_console.h"
#include "demo_runtime_steps.h"

namespace demo {

namespace {

// Null until start_board succeeds and again after stop_board; board() dereferences it unchecked,
// so steps that use the board must run between the two.
std::unique_ptr<boardsim::Board> the_board;

}  // namespace

boardsim::Board &board() {
    return *the_board;
}

bool start_board(Context &) {
    boardsim::BoardConfig config;
    config.host_addr = ECPRI_HOST_ADDR;
    config.board_addr = ECPRI_BOARD_ADDR;
    try {
        the_board = std::make_unique<boardsim::Board>(config);
    } catch (const boardsim::BoardError &e) {
        say("simulated board not started: %s\n", e.what());
        return false;
    }
    say("simulated board on %s (real-time control %u, IQ %u, Etherbone %u)\n", ECPRI_BOARD_ADDR,
        boardsim::kRtcPort, boardsim::kIqPort, boardsim::kEtherbonePort);
    return true;
}

void stop_board(Context &) {
    the_board.reset();
    say("simulated board stopped\n");
}

}  // namespace demo
