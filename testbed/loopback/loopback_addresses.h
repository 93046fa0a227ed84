// Loopback address pairs for tests and benchmarks. Every test case that opens sockets takes its
// own pair so that `ctest -j` can run the cases side by side: 127.<area>.<index>.1 is the host
// and 127.<area>.<index>.2 the board. Areas (second octet):
//   20-29 driver object, transports, packet format   30-39 simulated board
//   40-49 workers, real-time control, Etherbone      50-59 IQ streamers
//   60-69 PCIe self test                             70-79 benchmarks
//   80-89 shipped libraries, callers' input, Etherbone objects
//   100-109 SPI master and clock chip (109: its benchmark)
//   130-139 UART tunnel, flash over Etherbone
//   140-149 site daemon link side (148: its benchmark)
//   150-151 site daemon behaviour (one area per channel profile)
// The demo uses the build's default pair (127.0.10.1 / 127.0.10.2).
#pragma once

#include <cstdint>
#include <string>

#include "ecpri_dev_type.h"

namespace ecpri_test {

struct LoopbackPair {
    std::string host;
    std::string board;
    uint32_t host_n;  // network byte order
    uint32_t board_n;
};

LoopbackPair loopback_pair(uint8_t area, uint8_t index);

// Points the default transports of a driver object (real-time control, channel 0's IQ, both
// sides, and Etherbone) at the pair: the host end binds pair.host, the board is pair.board.
void aim_driver_at(ecpri_driver_st &drv, const LoopbackPair &pair);

}  // namespace ecpri_test
