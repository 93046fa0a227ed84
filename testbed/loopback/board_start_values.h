// Board start values of a typical radio, shared by the demo, the tests and the benchmarks:
// 2.4 GHz LOs, 30.72 Msps, 18 MHz RF bandwidth, 10 dB of TX attenuation, slow-attack AGC with
// a 40 dB gain, the AD9361 brought up, RX and TX samples from the AD9361 and the user.
#pragma once

#include "ecpri_dev_type.h"

namespace ecpri_test {

ecpri_board_init_value_st sample_start_values();

}  // namespace ecpri_test
