/*
 * Emulates an SPI master that finishes each transfer within the register write that starts it. The
 * write hook runs shift, which takes the control and send registers from the bus and leaves the
 * answer in received_ for the read hooks. mu_ guards only that word.
 */
#include "spi_master_model.h"

#include <algorithm>
#include <vector>

namespace boardsim {

namespace {

constexpr uint32_t kDoneBit = 1u << 28;
constexpr uint32_t kLoopbackBit = 1u << 16;
constexpr uint32_t kTransceiverChipSelect = 2;

}  // namespace

SpiMasterModel::SpiMasterModel(RegisterBus &bus, TransceiverModel &chip) : bus_(bus), chip_(chip) {
    bus_.set_read_hook(kRegSpiCtrl1, [](uint32_t, uint32_t v) { return v | kDoneBit; });
    bus_.set_write_hook(kRegSpiMiso1, [this](uint32_t, uint32_t) { shift(); });
    bus_.set_read_hook(kRegSpiMiso0, [this](uint32_t, uint32_t) {
        std::lock_guard lock(mu_);
        return static_cast<uint32_t>(received_);
    });
    bus_.set_read_hook(kRegSpiMiso1, [this](uint32_t, uint32_t) {
        std::lock_guard lock(mu_);
        return static_cast<uint32_t>(received_ >> 32);
    });
}

void SpiMasterModel::shift() {
    const uint32_t ctrl1 = bus_.peek(kRegSpiCtrl1);
    const uint32_t ctrl2 = bus_.peek(kRegSpiCtrl2);
    // The upper half is read back from the bus, which therefore has to store a write before
    // calling its hook.
    const uint64_t word = bus_.peek(kRegSpiMiso0) | uint64_t{bus_.peek(kRegSpiMiso1)} << 32;
    const unsigned n = std::min<unsigned>(((ctrl2 >> 20) & 0x7F) / 8, 8);
    std::vector<uint8_t> mosi(n);
    for (unsigned k = 0; k < n; ++k) {
        mosi[k] = static_cast<uint8_t>(word >> (56 - 8 * k));
    }
    std::vector<uint8_t> miso(n, 0);
    if ((ctrl1 & kLoopbackBit) != 0) {
        miso = mosi;
    } else if ((ctrl2 & 0xFF) == kTransceiverChipSelect) {
        miso = chip_.exchange(mosi);
    }
    uint64_t rx = 0;
    for (unsigned k = 0; k < n; ++k) {
        // With 3 bytes the shifts are 16, 8 and 0. The answer must hold at least n bytes.
        rx |= uint64_t{miso[k]} << (8 * (n - 1 - k));
    }
    std::lock_guard lock(mu_);
    received_ = rx;
}

}  // namespace boardsim
