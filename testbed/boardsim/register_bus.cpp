/*
 * Puts an access log in front of the register store, recording a read once its value is known and
 * a write before it is applied, and spreads the identifier text over registers, one byte each.
 */
#include "board_sim.h"

namespace boardsim {

RegisterBus::RegisterBus(const std::string &identifier) {
    set_identifier(identifier);
}

void RegisterBus::set_identifier(const std::string &text) {
    for (unsigned i = 0; i < kIdentifierBytes; ++i) {
        // Text shorter than the field is filled with 0; longer text is cut.
        const uint32_t byte = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
        regs_.set_default(kRegIdentifier + 4 * i, byte);
    }
}

uint32_t RegisterBus::read(uint32_t addr) {
    const uint32_t v = regs_.read(addr);
    log_.push({false, addr, v});
    return v;
}

void RegisterBus::write(uint32_t addr, uint32_t value) {
    log_.push({true, addr, value});
    regs_.write(addr, value);
}

}  // namespace boardsim
