// A started driver and the simulated board on a loopback pair, for the benchmark runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "board_sim.h"
#include "ecpri_driver.h"

namespace iqbench {

class BenchRig {
  public:
    explicit BenchRig(unsigned index);  // host 127.77.<index>.1, board 127.77.<index>.2
    ~BenchRig();
    BenchRig(const BenchRig &) = delete;
    BenchRig &operator=(const BenchRig &) = delete;

    channel_st &ch() { return drv_->block_node.channel[0]; }
    ecpri_driver_st &drv() { return *drv_; }
    boardsim::Board &board() { return *board_; }

    // CPU seconds used so far by the driver's own worker threads (the read and write workers
    // and the real-time-control workers); the callers' threads count their own.
    double worker_cpu_seconds() const;

  private:
    std::unique_ptr<boardsim::Board> board_;
    ecpri_driver_st *drv_;
};

}  // namespace iqbench
