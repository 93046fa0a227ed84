/*
 * Takes one heap-allocated driver object through its life: filled with a pattern, given defaults,
 * aimed at the loopback pair, then started and stopped with the output captured. The destructor
 * stops the driver before it frees the buffers and the object.
 */
#include "driver_under_test.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "stdout_capture.h"

namespace rt {

DriverUnderTest::DriverUnderTest(const ecpri_test::LoopbackPair &pair)
    : pair_(pair), drv_(static_cast<ecpri_driver_st *>(malloc(sizeof(ecpri_driver_st)))) {
    // A field that the defaults leave unset then holds 0xA5 bytes instead of a zero by chance.
    memset(drv_, kPattern, sizeof(*drv_));
    {
        ecpri_test::OutputCapture quiet;
        ecpri_init_value(drv_);
    }
    ecpri_test::aim_driver_at(*drv_, pair);
    drv_->ctr_xports.etbseqnumber = 0;
    drv_->ctr_xports.sockfd = -1;
    for (xports_st *side : {drv_->src_xports, drv_->snk_xports}) {
        for (int k = 0; k < 2; ++k) {
            for (auto &b : side[k].buf_rds) {
                // Null pointers let release_receive_buffers() run even if the driver was never
                // started, since free() ignores null.
                b = nullptr;
            }
        }
    }
}

DriverUnderTest::~DriverUnderTest() {
    stop();
    release_receive_buffers();
    if (etherbone_fd_ >= 0) {
        close(etherbone_fd_);
    }
    free(drv_);
}

std::string DriverUnderTest::start() {
    ecpri_test::OutputCapture out;
    ecpri_run_proc(drv_, "");
    etherbone_fd_ = drv_->ctr_xports.sockfd;
    return out.take();
}

std::string DriverUnderTest::stop() {
    ecpri_test::OutputCapture out;
    ecpri_stop_proc(drv_);
    return out.take();
}

void DriverUnderTest::release_receive_buffers() {
    for (xports_st *side : {drv_->src_xports, drv_->snk_xports}) {
        for (int k = 0; k < 2; ++k) {
            for (auto &b : side[k].buf_rds) {
                free(b);
                b = nullptr;
            }
        }
    }
}

}  // namespace rt
