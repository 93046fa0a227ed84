// A simulated board and a started driver on one test case's loopback pair.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "eventually.h"
#include "board_sim.h"
#include "driver_under_test.h"
#include "loopback.h"
#include "stdout_capture.h"

namespace rt {

inline boardsim::BoardConfig board_config(const ecpri_test::LoopbackPair &pair) {
    boardsim::BoardConfig c;
    c.host_addr = pair.host;
    c.board_addr = pair.board;
    // Third address of the pair's block: the source of "foreign" replies.
    c.foreign_addr = pair.host.substr(0, pair.host.size() - 1) + "3";
    return c;
}

using ecpri_test::eventually;

class Rig {
  public:
    Rig(uint8_t area, uint8_t index, bool start = true)
        : pair_(ecpri_test::loopback_pair(area, index)), board_(board_config(pair_)), drv_(pair_) {
        if (start) {
            drv_.start();
        }
    }

    const ecpri_test::LoopbackPair &pair() const { return pair_; }
    boardsim::Board &board() { return board_; }
    DriverUnderTest &drv() { return drv_; }
    channel_st *channel(int i = 0) { return drv_.channel(i); }

  private:
    ecpri_test::LoopbackPair pair_;
    boardsim::Board board_;  // destroyed after the driver
    DriverUnderTest drv_;
};

// The Etherbone transport of a driver that is not started: only its socket is opened.
class EtherboneRig {
  public:
    EtherboneRig(uint8_t area, uint8_t index) : rig_(area, index, false) {
        ecpri_test::OutputCapture quiet;
        ecpri_transport_init(rig_.drv().get(), "");
        // The stream sockets are not needed here.
        for (int k = 0; k < 2; ++k) {
            close(rig_.drv()->src_xports[k].sockfd);
            rig_.drv()->src_xports[k].sockfd = -1;
        }
    }
    ~EtherboneRig() { close(x().sockfd); }

    xports_st &x() { return rig_.drv()->ctr_xports; }
    ecpri_driver_st *drv() { return rig_.drv().get(); }
    boardsim::Board &board() { return rig_.board(); }
    const ecpri_test::LoopbackPair &pair() const { return rig_.pair(); }

  private:
    Rig rig_;
};

}  // namespace rt
