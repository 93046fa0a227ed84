/*
 * Simulates a register file behind an SPI command word. Each exchange is decoded, applied to the
 * live registers if it is well formed and the chip is not held, and logged either way. The presets
 * in power_on_ are kept apart from the live values in regs_, and leaving reset copies the first
 * over the second. One mutex covers both arrays and the reset state.
 */
#include "ad9361_model.h"

#include "board_control.h"

namespace boardsim {

namespace {

constexpr uint16_t kWriteBit = 0x8000;
constexpr unsigned kCountShift = 12;
constexpr uint16_t kAddrMask = 0x3FF;
constexpr size_t kCommandBytes = 2;
constexpr uint32_t kResetbBit = 1u << 8;

}  // namespace

Ad9361Model::Ad9361Model() {
    power_on_[kAd9361ProductId] = kAd9361ProductIdValue;
    power_on_[kAd9361Temperature] = kAd9361TemperatureBias + 35;
    power_on_[kAd9361EnsmState] = 0x05;
    regs_ = power_on_;
}

std::vector<uint8_t> Ad9361Model::exchange(const std::vector<uint8_t> &mosi) {
    std::vector<uint8_t> miso(mosi.size(), 0);
    Ad9361Access a{};
    if (mosi.size() >= kCommandBytes) {
        const uint16_t cmd = static_cast<uint16_t>(mosi[0] << 8 | mosi[1]);
        a.write = (cmd & kWriteBit) != 0;
        // The command 0x1037 has 1 in bits 14-12, so it reads two bytes, at 0x37 and 0x38.
        a.count = ((cmd >> kCountShift) & 7u) + 1;
        a.addr = cmd & kAddrMask;
    }
    std::lock_guard lock(mu_);
    a.answered = !held_ && mosi.size() >= kCommandBytes && mosi.size() == kCommandBytes + a.count;
    if (a.answered) {
        for (unsigned k = 0; k < a.count; ++k) {
            // The address wraps at the end of the register file: two bytes at 0x3FF reach 0x3FF
            // and 0x000.
            const uint32_t r = (a.addr + k) & kAddrMask;
            if (a.write) {
                regs_[r] = mosi[kCommandBytes + k];
                // When one write covers both 0x16 and 0x17, the second byte comes later in the
                // loop and decides the state.
                if (r == kAd9361EnsmForce) {
                    regs_[kAd9361EnsmState] = regs_[r];
                }
                a.data.push_back(regs_[r]);
            } else {
                miso[kCommandBytes + k] = regs_[r];
                a.data.push_back(regs_[r]);
            }
        }
    }
    log_.push(a);
    return miso;
}

void Ad9361Model::set_reset(bool held) {
    std::lock_guard lock(mu_);
    // Only the change from held to released reloads the presets; a repeated release leaves written
    // registers alone.
    if (held_ && !held) {
        regs_ = power_on_;
    }
    held_ = held;
}

bool Ad9361Model::held_in_reset() const {
    std::lock_guard lock(mu_);
    return held_;
}

uint8_t Ad9361Model::peek(uint32_t addr) const {
    std::lock_guard lock(mu_);
    return regs_[addr & kAddrMask];
}

void Ad9361Model::poke(uint32_t addr, uint8_t value) {
    std::lock_guard lock(mu_);
    regs_[addr & kAddrMask] = value;
}

void Ad9361Model::set_power_on(uint32_t addr, uint8_t value) {
    std::lock_guard lock(mu_);
    power_on_[addr & kAddrMask] = value;
    regs_[addr & kAddrMask] = value;
}

std::vector<Ad9361Access> Ad9361Model::accesses() const {
    return log_.entries();
}

void Ad9361Model::clear_log() {
    log_.clear();
}

void follow_resetb(RegisterBus &bus, Ad9361Model &chip) {
    // The hook captures chip by reference, so the model must live as long as the bus can call it.
    bus.set_write_hook(kRegDboardCtrl,
                       [&chip](uint32_t, uint32_t v) { chip.set_reset((v & kResetbBit) != 0); });
}

}  // namespace boardsim
