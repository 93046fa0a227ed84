// The demo's simulated board, for the steps that look at the board's side.
#pragma once

#include "board_sim.h"

namespace demo {

// The board that start_board started.
boardsim::Board &board();

}  // namespace demo
