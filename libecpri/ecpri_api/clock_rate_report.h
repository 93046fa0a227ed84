// The board's clock-rate report: its three free-running clock counters read twice, 10 ms
// apart, each printed in MHz.
#pragma once

#include "ecpri_dev_type.h"

namespace board_clock {

// Sleeps ms milliseconds.
void wait_ms(long ms);

void report_clock_rates(xports_st *ctr_xports);

}  // namespace board_clock
