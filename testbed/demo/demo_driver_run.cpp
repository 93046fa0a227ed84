// Demo steps: start and stop of the driver (queues, transports and workers).
#include <stdio.h>

#include "demo_console.h"
#include "demo_runtime_steps.h"

namespace demo {

bool start_driver(Context &ctx) {
    ecpri_run_proc(ctx.drv, ctx.device_name);
    say("driver running: run flag %d, %u channel(s)\n", ctx.drv->run_enable,
        ctx.drv->block_node.n_channels);
    return ctx.drv->src_xports[0].sockfd >= 0 && ctx.drv->ctr_xports.sockfd >= 0;
}

void stop_driver(Context &ctx) {
    ecpri_stop_proc(ctx.drv);
    say("driver stopped: workers ended, queues destroyed, stream sockets closed\n");
    // The Etherbone socket and the receive buffers are the object owner's to release.
    close_transports(ctx);
}

}  // namespace demo
