// Shifts on the SPI flash and the single-shift flash calls.
#include <stdio.h>

#include "flash_shift.h"
#include "rrupcie_check.h"
#include "rrupcie_flash.h"
#include "rrupcie_ioctl.h"

namespace rrupcie::flash {

// Moves bits to and from the SPI flash through driver requests. flash_spi wraps one shift in its
// own chip-select frame, while shift and shift_byte rely on the caller to hold the frame. A
// command sits in bits 32-39 of the word, its operand below.
uint64_t shift(int fd, int32_t tx_len, uint64_t tx_word) {
    rrupcie_ioctl_flash m = {};
    m.tx_len = tx_len;
    m.tx_data = tx_word;
    RRUPCIE_REQUEST(fd, RRUPCIE_IOCTL_FLASH, &m);
    return m.rx_data;
}

uint8_t shift_byte(int fd, uint8_t byte) {
    return static_cast<uint8_t>(shift(fd, 8, static_cast<uint64_t>(byte) << 32));
}

void select_chip(int fd, bool selected) {
    rrupcie_writel(fd, kChipSelectRegister, selected ? 0 : 1);
}

}  // namespace rrupcie::flash

namespace F = rrupcie::flash;

extern "C" {

uint64_t flash_spi(int fd, int32_t tx_len, uint8_t cmd, uint32_t tx_data) {
    F::select_chip(fd, true);
    const uint64_t rx = F::shift(fd, tx_len, static_cast<uint64_t>(cmd) << 32 | tx_data);
    F::select_chip(fd, false);
    return rx;
}

uint32_t flash_read_id(int fd, uint8_t reg) {
    return static_cast<uint32_t>(flash_spi(fd, 32, reg, 0) & 0xFFFFFF);
}

uint8_t rrupcie_flash_read(int fd, uint32_t addr) {
    if (!F::readable(addr)) {
        return F::kNoByte;
    }
    return static_cast<uint8_t>(flash_spi(fd, 40, F::kRead, F::address_word(addr)));
}

int32_t rrupcie_flash_get_erase_block_size(int) {
    return F::kEraseBlock;
}

}  // extern "C"
