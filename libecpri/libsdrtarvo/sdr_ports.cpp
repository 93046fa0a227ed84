// The channel a port of the msdr_* calls names: only channels of the started driver, so that a
// port past them never indexes the channel table beyond what the start set up.
#include <stdio.h>

#include <algorithm>

#include "ecpri_driver/started_drivers.h"
#include "sdr_handle.h"

namespace sdr {

uint32_t configured_channels(const RavarOVIState &s) {
    return std::min<uint32_t>(s.block_node.n_channels, ECPRI_MAX_CHANNELS);
}

uint32_t started_channels(const RavarOVIState &s) {
    return ecpri::started_channels(&s);
}

channel_st *started_channel(RavarOVIState *s, long port, const char *call) {
    if (s == nullptr || port < 0 || port >= static_cast<long>(started_channels(*s))) {
        printf("%s: port %ld is not a started channel\n", call, port);
        return nullptr;
    }
    return &s->block_node.channel[port];
}

}  // namespace sdr
