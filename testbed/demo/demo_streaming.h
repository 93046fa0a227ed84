// Demo step: IQ both ways between the driver's streamers and the simulated board.
#pragma once

#include "demo_steps.h"

namespace demo {

// demo_streaming.cpp
bool stream_iq(Context &ctx);

}  // namespace demo
