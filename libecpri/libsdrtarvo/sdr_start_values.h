// The host's start parameters as the board start values of msdr_set_default_start_params,
// without starting anything.
#pragma once

#include "ecpri_dev_type.h"
#include "sdr_interface.h"

namespace sdr {

// Checks the channel counts (false, after the message, for a count outside 1 .. 2), gives a
// side with one channel its first channel's settings in element 1 of `p`, converts `p` into
// `values` and prints them.
bool board_start_values(SDRStartParams &p, ecpri_board_init_value_st &values);

}  // namespace sdr
