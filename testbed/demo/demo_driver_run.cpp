// Demo steps: start and stop of the driver (queues, transports and workers).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "demo_runtime_steps.h"

namespace demo {

namespace {

void free_receive_buffers(xports_st &x) {
    for (auto &b : x.buf_rds) {
        free(b);
        b = nullptr;
    }
}

}  // namespace

bool start_driver(Context &ctx) {
    ecpri_run_proc(ctx.drv, ctx.device_name);
    printf("driver running: run flag %d, %u channel(s)\n", ctx.drv->run_enable,
           ctx.drv->block_node.n_channels);
    return ctx.drv->src_xports[0].sockfd >= 0 && ctx.drv->ctr_xports.sockfd >= 0;
}

void stop_driver(Context &ctx) {
    ecpri_driver_st &drv = *ctx.drv;
    ecpri_stop_proc(&drv);
    puts("driver stopped: workers ended, queues destroyed, stream sockets closed");
    // What the stop leaves to the owner of the object.
    for (uint32_t k = 0; k <= drv.block_node.n_channels; ++k) {
        free_receive_buffers(drv.src_xports[k]);
        free_receive_buffers(drv.snk_xports[k]);
    }
    close(drv.ctr_xports.sockfd);
}

}  // namespace demo
