// Demo steps: the driver object on the heap and its defaults.
#include <stdio.h>
#include <stdlib.h>

#include "ad9361.h"
#include "demo_console.h"
#include "demo_steps.h"

namespace demo {

bool create_driver_object(Context &ctx) {
    ctx.drv = static_cast<ecpri_driver_st *>(calloc(1, sizeof(ecpri_driver_st)));
    if (ctx.drv == nullptr) {
        return false;
    }
    say("driver object of %zu bytes\n", sizeof(ecpri_driver_st));
    return true;
}

void free_driver_object(Context &ctx) {
    // The AD9361 handle of the bring-up is the object owner's to release.
    if (ad9361_rf_phy *phy = ctx.drv->block_node.ad9361_phy) {
        free(phy->spi);
        free(phy);
    }
    free(ctx.drv);
    ctx.drv = nullptr;
}

bool fill_defaults(Context &ctx) {
    ecpri_init_value(ctx.drv);
    say("host %s, board %s, %u channel(s)\n", ECPRI_HOST_ADDR, ECPRI_BOARD_ADDR,
        ctx.drv->block_node.n_channels);
    return true;
}

}  // namespace demo
