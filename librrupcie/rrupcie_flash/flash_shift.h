// Shifts on the board's SPI flash and the flash commands. Internal to the driver library.
#pragma once

#include <stdint.h>

#include "rrupcie_flash.h"  // flash_spi, the shift framed by the chip select

namespace rrupcie::flash {

constexpr uint32_t kChipSelectRegister = 0x2000;  // 0 selects the flash, 1 releases it
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kWriteDisable = 0x04;
constexpr uint8_t kReadStatus = 0x05;  // status bit 0: write in progress
constexpr uint8_t kEraseSector = 0xD8;
constexpr uint8_t kProgram = 0x02;
constexpr uint8_t kRead = 0x03;
constexpr uint32_t kEraseBlock = 65536;
constexpr uint32_t kPage = 256;

// Transmit word of a command byte and a 24-bit address (bits 8-31).
constexpr uint32_t address_word(uint32_t addr) {
    return (addr & 0xFFFFFF) << 8;
}

// One shift inside the current chip-select frame.
uint64_t shift(int fd, int32_t tx_len, uint64_t tx_word);
// One lone data byte (an 8-bit shift, byte in bits 32-39); returns the byte clocked in.
uint8_t shift_byte(int fd, uint8_t byte);
void select_chip(int fd, bool selected);

}  // namespace rrupcie::flash
