// Shared pieces of the bring-up tests: ordered line checks, the board's bus log, start values
// and a private network namespace for the calls whose addresses are the build's defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board_sim.h"
#include "board_control.h"
#include "board_start_values.h"
#include "driver_under_test.h"
#include "ecpri_driver.h"
#include "loopback.h"

namespace bringup_test {

// The simulated board and a started driver on the running test case's pair of an area.
class Rig {
  public:
    explicit Rig(uint8_t area);
    ~Rig();
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;
    boardsim::Board &board() { return board_; }
    boardsim::RegisterBus &bus() { return board_.bus(); }
    boardsim::BoardControl &control() { return board_.control(); }
    rt::DriverUnderTest &drv() { return drv_; }
    channel_st *channel(int i = 0) { return drv_.channel(i); }

  private:
    ecpri_test::LoopbackPair pair_;
    boardsim::Board board_;  // destroyed after the driver
    rt::DriverUnderTest drv_;
};

// Empty when every needle appears in text in the given order; else the first one missing.
std::string first_missing_in_order(const std::string &text,
                                   const std::vector<std::string> &needles);

// The bus writes to one address, oldest first.
std::vector<uint32_t> writes_to(const boardsim::RegisterBus &bus, uint32_t addr);
// The number of bus accesses (reads and writes) to one address.
size_t accesses_to(const boardsim::RegisterBus &bus, uint32_t addr);

inline ecpri_board_init_value_st start_values() {
    return ecpri_test::sample_start_values();
}

// Both preamplifier bits of the daughter-board control.
inline constexpr uint32_t kPreamps = 3u << 16;

#ifdef ECPRI_FLAVOR_SDRTARVO
inline constexpr bool kSdrtarvo = true;  // the SDR call library leaves the preamplifiers alone
#else
inline constexpr bool kSdrtarvo = false;
#endif

// Frees the node's transceiver state and its SPI device, which nothing of the driver releases
// (the transceiver driver has no remove call).
void release_transceiver(block_node_st *node);

// Releases what the driver's start left to the object's owner (receive buffers, the Etherbone
// socket) and the object itself; the driver must be stopped.
void release_driver_object(ecpri_driver_st *drv);

// Moves the calling thread (and the threads it starts later) into a network namespace of its
// own with the loopback interface up. False when the process may not (not root).
bool enter_private_network();

}  // namespace bringup_test
