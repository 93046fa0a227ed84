// A simulated board and a started driver on one test case's loopback pair.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "eventually.h"
#include "board_sim.h"
#include "driver_under_test.h"
#include "loopback.h"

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

}  // namespace rt
