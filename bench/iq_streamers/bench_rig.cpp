#include "bench_rig.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>

namespace iqbench {

BenchRig::BenchRig(unsigned index) {
    const std::string base = "127.77." + std::to_string(index) + ".";
    boardsim::BoardConfig cfg;
    cfg.host_addr = base + "1";
    cfg.board_addr = base + "2";
    board_ = std::make_unique<boardsim::Board>(cfg);

    drv_ = static_cast<ecpri_driver_st *>(calloc(1, sizeof(ecpri_driver_st)));
    ecpri_init_value(drv_);
    const uint32_t host = inet_addr(cfg.host_addr.c_str());
    const uint32_t board = inet_addr(cfg.board_addr.c_str());
    for (xports_st *side : {drv_->src_xports, drv_->snk_xports}) {
        for (int k = 0; k < 2; ++k) {
            side[k].me_ipaddr = host;
            side[k].other_ipaddr = board;
        }
    }
    drv_->ctr_xports.me_ipaddr = host;
    drv_->ctr_xports.other_ipaddr = board;
    ecpri_run_proc(drv_, "");
}

BenchRig::~BenchRig() {
    ecpri_stop_proc(drv_);
    board_->stop();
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
