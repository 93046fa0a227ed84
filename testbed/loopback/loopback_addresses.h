// Loopback address pairs for tests and benchmarks. Every test case that opens sockets takes its
// own pair so that `ctest -j` can run the cases side by side: 127.<area>.<index>.1 is the host
// and 127.<area>.<index>.2 the board. Areas (second octet):
//   20-29 driver object, transports, packet format   30-39 simulated board
//   40-49 workers, real-time control, Etherbone      50-59 IQ streamers
//   60-69 PCIe self test                             70-79 benchmarks
//   80-89 shipped libraries, callers' input, Etherbone objects
//   90-99 radio channels (tests 90-95, benchmark 96)
//   100-109 SPI master and clock chip (109: its benchmark)
//   110-119 board bring-up, AD9361 platform layer and radio control (119: its benchmark)
//   130-139 UART tunnel, flash over Etherbone
//   140-149 site daemon link side (148: its benchmark)
//   150-151 site daemon behaviour (one area per channel profile)
//   160-169 driver object lifecycle (160-161 shipped libraries, 162 SDR calls, 163 static core)
//   170-179 flash ranges at the end of the flash through the shipped library (170)
//   200-209 the installed tree's consumers against the installed rru_boardsim
//           (scripts/consumer_test.sh)
//   210-219 the programs run as their users run them (tests/programs; so far their runs that
//           open sockets do so in network namespaces of their own)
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

// Configures channels 0 .. n - 1 of a driver object with defaults on the pair: channels beyond
// the first take channel 0's settings with their own index, ids (host 0xACE0 + i, board core
// 0xBAD0 + i) and IQ transport (port 6004 + i at both ends); n_channels becomes n.
void aim_driver_channels_at(ecpri_driver_st &drv, const LoopbackPair &pair, unsigned n);

// After the driver's stop: frees the receive buffers that the transport set-up allocated for
// transports 0 .. n_channels and closes the Etherbone socket, which the stop leaves open.
void release_driver_transports(ecpri_driver_st &drv);

}  // namespace ecpri_test
