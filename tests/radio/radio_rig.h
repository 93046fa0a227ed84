// Fixture of the radio-channel tests: the simulated board with its channel-core model and a
// driver started against it, on the running test case's own loopback pair.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board_sim.h"
#include "radio_cores.h"
#include "stdout_capture.h"
#include "stream_rig.h"

// The sanitizers slow the board and the driver, ThreadSanitizer by a factor of ten or more;
// the few cases whose point is a rate (a board faster than the drain, the long capture within
// its time) do not run under them.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif

namespace radio_test {

using ecpri_test::count_of;
using ecpri_test::eventually;
using ecpri_test::OutputCapture;

// What the calls under test print, without the workers' slow-step lines (those carry
// "ts_nsec[" and come whenever the machine is busy).
class Printed {
  public:
    std::string take();

  private:
    OutputCapture out_;
};

struct Write {
    uint32_t addr;
    uint32_t value;
    bool operator==(const Write &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Write &w);

class RadioRig {
  public:
    explicit RadioRig(uint8_t area, st::RigOptions options = {},
                      boardsim::RadioCoresSettings settings = {});
    ~RadioRig();
    RadioRig(const RadioRig &) = delete;
    RadioRig &operator=(const RadioRig &) = delete;

    st::Rig &rig() { return *rig_; }
    boardsim::Board &board() { return rig_->board(); }
    boardsim::RadioCores &cores() { return *cores_; }
    ecpri_driver_st &drv() { return rig_->drv(); }
    channel_st *ch(unsigned i = 0) { return &rig_->ch(i); }

    // The writes (opcode 1) that core i received, in order; the log is cleared by clear().
    std::vector<Write> writes(unsigned core = 0);
    void clear();

  private:
    std::unique_ptr<st::Rig> rig_;
    std::unique_ptr<boardsim::RadioCores> cores_;  // detached before the board goes
};

// Sends a report with `send` and waits until the host has acknowledged it.
bool acknowledged(boardsim::Board &board, uint16_t seqnum);

// A relaxed atomic load of a counter that the slave worker updates.
int64_t counter(const int64_t &field);

// The lines of ecpri_setting_init's stream-core writes for one channel with the defaults.
std::vector<Write> setting_init_writes(unsigned channel);

}  // namespace radio_test
