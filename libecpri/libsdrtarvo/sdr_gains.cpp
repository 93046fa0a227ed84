// The gain calls: TX gain as the AD9361's TX attenuation, RX gain as its manual RX gain, for
// the transceiver's two paths (channel 0 and channel 1).
#include <stdio.h>

#include <optional>

#include "ecpri_driver.h"
#include "sdr_gain_conversion.h"
#include "sdr_handle.h"
#include "sdr_interface.h"

namespace {

constexpr double kUnknownChannelTxGainDb = 89.0;

bool known_channel(int channel, const char *call) {
    if (channel == 0 || channel == 1) {
        return true;
    }
    printf("%s: this channel dose not exist", call);
    return false;
}

// After a failed or skipped bring-up the transceiver has no state to work on.
bool transceiver_up(const RavarOVIState &s, const char *call) {
    if (s.block_node.ad9361_phy != nullptr) {
        return true;
    }
    printf("%s: AD9361 not initialised\n", call);
    return false;
}

// The result a gain call gives without reaching the transceiver (`refused` for a handle that
// fails the signature test or a transceiver that is not up, `unknown` for a channel other
// than 0 and 1), or nothing when the call may go on.
template <typename R>
std::optional<R> refusal(RavarOVIState *s, int channel, const char *call, R refused, R unknown) {
    if (!sdr::signed_handle(s)) {
        return refused;
    }
    if (!known_channel(channel, call)) {
        return unknown;
    }
    if (!transceiver_up(*s, call)) {
        return refused;
    }
    return std::nullopt;
}

}  // namespace

extern "C" {

int msdr_set_tx_gain(RavarOVIState *s, int channel, double gain) {
    if (const auto r = refusal(s, channel, __func__, -1, 0)) {
        return *r;
    }
    const uint32_t attenuation = sdr::tx_attenuation_mdb(gain);
    if (channel == 0) {
        set_tx1_attenuation(&s->block_node, attenuation);
    } else {
        set_tx2_attenuation(&s->block_node, attenuation);
    }
    return 0;
}

int msdr_set_rx_gain(RavarOVIState *s, int channel, double gain) {
    if (const auto r = refusal(s, channel, __func__, -1, 0)) {
        return *r;
    }
    const int32_t g = sdr::rx_gain_db(gain);
    if (channel == 0) {
        set_rx1_gc_mode(&s->block_node, 0);
        set_rx1_rf_gain(&s->block_node, g);
    } else {
        set_rx2_gc_mode(&s->block_node, 0);
        set_rx2_rf_gain(&s->block_node, g);
    }
    return 0;
}

double msdr_get_tx_gain(RavarOVIState *s, int channel) {
    if (const auto r = refusal(s, channel, __func__, 0.0, kUnknownChannelTxGainDb)) {
        return *r;
    }
    uint32_t attenuation = 0;
    if (channel == 0) {
        get_tx1_attenuation(&s->block_node, &attenuation);
    } else {
        get_tx2_attenuation(&s->block_node, &attenuation);
    }
    return sdr::tx_gain_db(attenuation);
}

double msdr_get_rx_gain(RavarOVIState *s, int channel) {
    if (const auto r = refusal(s, channel, __func__, 0.0, 0.0)) {
        return *r;
    }
    int32_t gain = 0;
    if (channel == 0) {
        get_rx1_rf_gain(&s->block_node, &gain);
    } else {
        get_rx2_rf_gain(&s->block_node, &gain);
    }
    return static_cast<double>(gain);
}

}  // extern "C"
