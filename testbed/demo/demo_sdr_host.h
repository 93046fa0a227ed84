// Demo step: a base-station host's session through the SDR call library.
#pragma once

#include "demo_steps.h"

namespace demo {

// demo_sdr_host.cpp; runs after the driver steps have ended (it moves the process into a
// network namespace of its own).
bool sdr_host_session(Context &ctx);

}  // namespace demo
