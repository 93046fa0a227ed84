// Demo steps of the running driver: the simulated board in this process, the driver's start
// and stop, register accesses over Etherbone and real-time control, and a board error report.
#pragma once

#include "demo_steps.h"

namespace demo {

// demo_board.cpp
bool start_board(Context &ctx);
void stop_board(Context &ctx);

// demo_driver_run.cpp
bool start_driver(Context &ctx);
void stop_driver(Context &ctx);

// demo_registers.cpp
bool etherbone_registers(Context &ctx);
bool rtc_registers(Context &ctx);

// demo_error_report.cpp
bool error_report(Context &ctx);

// demo_radio_channel.cpp
bool set_up_radio_channel(Context &ctx);
void detach_radio_channel(Context &ctx);
bool capture_radio_channel(Context &ctx);
bool radio_error_report(Context &ctx);

}  // namespace demo
