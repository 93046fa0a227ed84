/*
 * Builds a simulated board and a driver aimed at it on one loopback address pair, sums the CPU
 * clocks of the driver's workers, and tears both down, driver first.
 */
#include "bench_rig.h"

#include <unistd.h>

#include <cstdlib>

#include "bench_env.h"
#include "loopback_addresses.h"

namespace iqbench {

BenchRig::BenchRig(unsigned index) {
    // The cast keeps the low eight bits, so index 266 asks for the same pair as index 10.
    const ecpri_test::LoopbackPair pair =
        ecpri_test::loopback_pair(77, static_cast<uint8_t>(index));
    boardsim::BoardConfig cfg;
    cfg.host_addr = pair.host;
    cfg.board_addr = pair.board;
    board_ = std::make_unique<boardsim::Board>(cfg);

    drv_ = static_cast<ecpri_driver_st *>(calloc(1, sizeof(ecpri_driver_st)));
    ecpri_init_value(drv_);
    ecpri_test::aim_driver_at(*drv_, pair);
    ecpri_run_proc(drv_, "");
}

double BenchRig::worker_cpu_seconds() const {
    const block_node_st &node = drv_->block_node;
    // Running totals: a run's cost is the difference between two calls. A thread that cannot be
    // asked adds 0.
    double s = thread_cpu_seconds(node.rd_worker.worker_id[0]) +
               thread_cpu_seconds(node.wr_worker.worker_id[0]) +
               thread_cpu_seconds(node.rtc_master_rworker_id) +
               thread_cpu_seconds(node.rtc_slave_worker_id);
    for (uint32_t i = 0; i < node.n_channels; ++i) {
        s += thread_cpu_seconds(node.channel[i].rtc_master.sworker_id);
    }
    return s;
}

BenchRig::~BenchRig() {
    ecpri_stop_proc(drv_);
    board_->stop();
    // Runs only after ecpri_stop_proc has returned; null entries are harmless to free.
    for (int k = 0; k < 2; ++k) {
        for (xports_st *x : {&drv_->src_xports[k], &drv_->snk_xports[k]}) {
            for (auto &b : x->buf_rds) {
                free(b);
            }
        }
    }
    close(drv_->ctr_xports.sockfd);
    free(drv_);
}

}  // namespace iqbench
