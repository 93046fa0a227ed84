// The gain calls: TX gain as the AD9361's TX attenuation, RX gain as its manual RX gain, for
// the transceiver's two paths (channel 0 and channel 1).
#include <stdio.h>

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

}  // namespace

extern "C" {

int msdr_set_tx_gain(RavarOVIState *s, int channel, double gain) {
    if (!sdr::signed_handle(s)) {
        return -1;
    }
    if (!known_channel(channel, __func__)) {
        return 0;
    }
    if (!transceiver_up(*s, __func__)) {
        return -1;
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
    if (!sdr::signed_handle(s)) {
        return -1;
    }
    if (!known_channel(channel, __func__)) {
        return 0;
    }
    if (!transceiver_up(*s, __func__)) {
        return -1;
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
    if (!sdr::signed_handle(s)) {
        return 0.0;
    }
    if (!known_channel(channel, __func__)) {
        return kUnknownChannelTxGainDb;
    }
    if (!transceiver_up(*s, __func__)) {
        return 0.0;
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
    if (!sdr::signed_handle(s)) {
        return 0.0;
    }
    if (!known_channel(channel, __func__)) {
        return 0.0;
    }
    if (!transceiver_up(*s, __func__)) {
        return 0.0;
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
