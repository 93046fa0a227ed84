#include "demo_bringup.h"

#include <stdio.h>

#include "board_start_values.h"
#include "demo_console.h"

namespace demo {

bool bring_up_board(Context &ctx) {
    ecpri_board_init_value_st v = ecpri_test::sample_start_values();
    v.mimo_en = 1;
    const int32_t ret = ecpri_board_init_and_run(ctx.device_name, ctx.drv, v);
    if (ret != 0) {
        say("bring-up failed: %d\n", ret);
        return false;
    }
    block_node_st *node = &ctx.drv->block_node;
    uint64_t lo_khz = 0;
    uint32_t rate = 0;
    int32_t temp = 0;
    get_rx_lo_freq(node, &lo_khz);
    get_rx_samp_freq(node, &rate);
    radio_get_temperature(node, &temp);
    say("radio up: RX LO %llu kHz, %u samples/s, %.1f degrees C, tick rate %u\n",
        static_cast<unsigned long long>(lo_khz), rate, temp / 1000.0,
        node->channel[0].rx_channel.tick_rate);
    return node->ad9361_phy != nullptr;
}

}  // namespace demo
