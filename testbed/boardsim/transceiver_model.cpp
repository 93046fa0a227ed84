/*
 * Models a transceiver chip as a register file reached through SPI exchanges, with direct access
 * through peek and poke. Each exchange is logged, answered or not. One mutex guards the registers,
 * the reset state and the log.
 */
#include "transceiver_model.h"

namespace boardsim {

TransceiverModel::TransceiverModel() {
    power_on_[kChipProductId] = kChipProductIdValue;
    power_on_[kChipTemperature] = 128 + 35;
    power_on_[kChipEnsmState] = 0x05;
    regs_ = power_on_;
}

std::vector<uint8_t> TransceiverModel::exchange(const std::vector<uint8_t> &mosi) {
    std::vector<uint8_t> miso(mosi.size(), 0);
    std::lock_guard lock(mu_);
    if (mosi.size() < 3) {
        log_.push_back({false, 0, 0, mosi, false});
        return miso;
    }
    const uint16_t cmd = static_cast<uint16_t>(mosi[0] << 8 | mosi[1]);
    // The command 0x2005 is a read of 3 registers from address 5: bit 15 marks a write, and bits
    // 14-12 hold the count less one.
    ChipTransfer t{(cmd & 0x8000) != 0, ((cmd >> 12) & 7u) + 1, cmd & 0x3FFu, mosi, false};
    // While held in reset, or if the length does not match the count, the registers stay unchanged
    // and the answer is zeros.
    t.answered = !held_ && mosi.size() == 2 + t.count;
    if (t.answered) {
        for (unsigned k = 0; k < t.count; ++k) {
            // Addresses wrap from 0x3FF to 0.
            const uint32_t a = (t.addr + k) & 0x3FF;
            if (t.write) {
                regs_[a] = mosi[2 + k];
                if (a == kChipEnsmForce) {
                    regs_[kChipEnsmState] = mosi[2 + k];
                }
            } else {
                miso[2 + k] = regs_[a];
            }
        }
    }
    log_.push_back(std::move(t));
    return miso;
}

void TransceiverModel::set_reset(bool held) {
    std::lock_guard lock(mu_);
    // Only the release of a held reset restores the power-on values.
    if (held_ && !held) {
        regs_ = power_on_;
    }
    held_ = held;
}

uint8_t TransceiverModel::peek(uint32_t addr) const {
    std::lock_guard lock(mu_);
    return regs_[addr & 0x3FF];
}

void TransceiverModel::poke(uint32_t addr, uint8_t value) {
    std::lock_guard lock(mu_);
    regs_[addr & 0x3FF] = value;
}

// Unlike a poke, this value survives a reset.
void TransceiverModel::set_power_on(uint32_t addr, uint8_t value) {
    std::lock_guard lock(mu_);
    power_on_[addr & 0x3FF] = value;
    regs_[addr & 0x3FF] = value;
}

std::vector<ChipTransfer> TransceiverModel::transfers() const {
    std::lock_guard lock(mu_);
    return log_;
}

size_t TransceiverModel::transfer_count() const {
    std::lock_guard lock(mu_);
    return log_.size();
}

}  // namespace boardsim
