// Helpers of the msdr_* calls: the handle's signature test and the channel a port names.
#pragma once

#include "ecpri_dev_type.h"
#include "sdr_driver_sig.h"

namespace sdr {

// True when the handle passes the signature test (the test prints its line otherwise).
inline bool signed_handle(RavarOVIState *s) {
    return check_driver_obj_exist(s) == 0;
}

// The channel of a started driver that `port` names, or nullptr after printing
// "<call>: port <n> is not a started channel".
channel_st *started_channel(RavarOVIState *s, long port, const char *call);

// The number of configured channels (0 before the driver's defaults were filled), and of
// those the driver runs (0 when it is not running).
uint32_t configured_channels(const RavarOVIState &s);
uint32_t started_channels(const RavarOVIState &s);

}  // namespace sdr
