// The transceiver model's registers as the bring-up tests read and preset them. Values wider
// than a byte are kept least significant byte first, at address, address + 1, ...
#pragma once

#include <cstddef>
#include <cstdint>

#include "board_sim.h"
#include "ad9361_model.h"

namespace bringup_test {

inline uint8_t chip_register(boardsim::Board &b, uint32_t addr) {
    return b.ad9361().peek(addr);
}

inline uint64_t chip_value(boardsim::Board &b, uint32_t addr, size_t bytes) {
    uint64_t v = 0;
    for (size_t k = 0; k < bytes; ++k) {
        v |= uint64_t{b.ad9361().peek(static_cast<uint32_t>(addr + k))} << (8 * k);
    }
    return v;
}

inline void set_chip_value(boardsim::Board &b, uint32_t addr, uint64_t value, size_t bytes) {
    for (size_t k = 0; k < bytes; ++k) {
        b.ad9361().poke(static_cast<uint32_t>(addr + k), static_cast<uint8_t>(value >> (8 * k)));
    }
}

inline void set_wrong_product_id(boardsim::Board &b) {
    b.ad9361().set_product_id(0x00);
}

inline size_t chip_transfers(boardsim::Board &b) {
    return b.ad9361().accesses().size();
}

}  // namespace bringup_test
