// Demo step: the full bring-up with ecpri_board_init_and_run (transports and workers, board
// checks, stream cores, SPI check, AD9361 with the start values, LVDS).
#pragma once

#include "demo_steps.h"

namespace demo {

bool bring_up_board(Context &ctx);

}  // namespace demo
