// Shifts on the board's SPI flash and the flash commands. Internal to the driver library.
#pragma once

#include <stdint.h>

#include "rrupcie_flash.h"  // flash_spi, the shift framed by the chip select
#include "spi_flash_procedure.h"

namespace rrupcie::flash {

// The flash commands and constants of the shared programming procedure.
using namespace ::spi_flash;

// One shift inside the current chip-select frame.
uint64_t shift(int fd, int32_t tx_len, uint64_t tx_word);
// One lone data byte (an 8-bit shift, byte in bits 32-39); returns the byte clocked in.
uint8_t shift_byte(int fd, uint8_t byte);
void select_chip(int fd, bool selected);

}  // namespace rrupcie::flash
