#include "demo_bringup.h"

#include <stdio.h>

namespace demo {

namespace {

ecpri_board_init_value_st start_values() {
    ecpri_board_init_value_st v{};
    v.mimo_en = 1;
    v.init_ad9361 = 1;
    v.tx_lo_freq_khz[0] = 2400000;
    v.rx_lo_freq_khz[0] = 2400000;
    v.tx_smp_frq_hz[0] = 30720000;
    v.rx_smp_frq_hz[0] = 30720000;
    v.tx_rf_frq_hz[0] = 18000000;
    v.rx_rf_frq_hz[0] = 18000000;
    v.attenuation_mdb[0] = 10000;
    v.attenuation_mdb[1] = 10000;
    v.rx_gc_mode[0] = 2;
    v.rx_gc_mode[1] = 2;
    v.rx_rf_gain[0] = 40;
    v.rx_rf_gain[1] = 40;
    return v;
}

}  // namespace

bool bring_up_board(Context &ctx) {
    const int32_t ret = ecpri_board_init_and_run(ctx.device_name, ctx.drv, start_values());
    if (ret != 0) {
        printf("bring-up failed: %d\n", ret);
        return false;
    }
    block_node_st *node = &ctx.drv->block_node;
    uint64_t lo_khz = 0;
    uint32_t rate = 0;
    int32_t temp = 0;
    get_rx_lo_freq(node, &lo_khz);
    get_rx_samp_freq(node, &rate);
    radio_get_temperature(node, &temp);
    printf("radio up: RX LO %llu kHz, %u samples/s, %.1f degrees C, tick rate %u\n",
           static_cast<unsigned long long>(lo_khz), rate, temp / 1000.0,
           node->channel[0].rx_channel.tick_rate);
    return node->ad9361_phy != nullptr;
}

}  // namespace demo
