// A transceiver behind fake platform hooks, for tests of the driver kit on its own: decodes
// every SPI transfer's command word into a 1,024-register file and logs the transfers and the
// GPIO calls.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace fake_chip {

struct Transfer {
    bool write;
    unsigned count;  // data bytes the command word names
    uint32_t addr;
    std::vector<uint8_t> out;  // bytes sent (command word included)
    unsigned n_rx;
};

struct GpioCall {
    unsigned gpio;
    int value;
};

struct Chip {
    std::array<uint8_t, 1024> regs{};
    std::vector<Transfer> transfers;
    std::vector<GpioCall> gpio;
    std::vector<unsigned long> delays_ms;
    bool gpio_valid = true;
    int32_t spi_status = 0;  // returned by every transfer when not 0
    unsigned malformed = 0;  // transfers whose length disagrees with their command word
};

// The chip the hooks act on; reset to a fresh one with the AD9361 product id and a
// temperature of 35 degrees.
Chip &chip();
void reset(uint8_t product_id = 0x0A);

}  // namespace fake_chip
