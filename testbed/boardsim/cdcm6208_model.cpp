/*
 * Decodes each SPI frame into an access, applies it to the register array or answers from it, and
 * logs the result whether or not the frame was valid. Direct reads and preset changes reach the
 * same array without a frame and leave no log entry. One mutex guards the array.
 */
#include "cdcm6208_model.h"

namespace boardsim {

namespace {

constexpr size_t kFrameBytes = 4;
constexpr uint8_t kReadBit = 0x80;

bool read_only(uint16_t reg) {
    return reg == kCdcmStatusReg || reg == kCdcmIdReg;
}

}  // namespace

Cdcm6208Model::Cdcm6208Model() {
    regs_[kCdcmStatusReg] = kCdcmStatusValue;
    regs_[kCdcmIdReg] = kCdcmIdValue;
}

std::vector<uint8_t> Cdcm6208Model::exchange(const std::vector<uint8_t> &mosi) {
    std::vector<uint8_t> miso(mosi.size(), 0);
    CdcmAccess a{};
    if (mosi.size() >= 2) {
        a.write = (mosi[0] & kReadBit) == 0;
        a.reg = static_cast<uint16_t>((mosi[0] & 0x7F) << 8 | mosi[1]);
    }
    // A frame under 2 bytes leaves reg at 0, a real register, so the length test is what rejects
    // it.
    a.valid = mosi.size() == kFrameBytes && a.reg < kCdcmRegisters;
    std::lock_guard lock(mu_);
    if (a.valid && a.write) {
        a.value = static_cast<uint16_t>(mosi[2] << 8 | mosi[3]);
        // A write to register 21 or 40 is still logged as valid, with the value sent.
        if (!read_only(a.reg)) {
            regs_[a.reg] = a.value;
        }
    } else if (a.valid) {
        a.value = regs_[a.reg];
        miso[2] = static_cast<uint8_t>(a.value >> 8);
        miso[3] = static_cast<uint8_t>(a.value);
    }
    log_.push(a);
    return miso;
}

uint16_t Cdcm6208Model::peek(uint16_t reg) const {
    std::lock_guard lock(mu_);
    return reg < kCdcmRegisters ? regs_[reg] : 0;
}

void Cdcm6208Model::set_status(uint16_t value) {
    std::lock_guard lock(mu_);
    regs_[kCdcmStatusReg] = value;
}

void Cdcm6208Model::set_id(uint16_t value) {
    std::lock_guard lock(mu_);
    regs_[kCdcmIdReg] = value;
}

std::vector<CdcmAccess> Cdcm6208Model::accesses() const {
    return log_.entries();
}

void Cdcm6208Model::clear_log() {
    log_.clear();
}

}  // namespace boardsim
