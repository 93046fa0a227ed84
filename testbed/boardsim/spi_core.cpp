/*
 * Emulates an SPI master through hooks on its four registers. Writing the upper half of the send
 * word triggers a transfer, which reads the other registers as they stand, so those must be
 * written first. It decodes them, exchanges the bytes with the selected device, checks the rules
 * and stores the result that the read hooks then serve. mu_ guards the device map, the poll
 * counters, the received word and the breaches.
 */
#include "spi_core.h"

#include <algorithm>

namespace boardsim {

namespace {

constexpr uint32_t kLsbFirstBit = 1u << 29;
constexpr uint32_t kPhase0Bit = 1u << 30;
constexpr uint32_t kPhase1Bit = 1u << 31;
// Leaves bits 8-19, 27 and 28 as stray.
constexpr uint32_t kKnownBits = 0xFFu | 0x7Fu << 20 | kLsbFirstBit | kPhase0Bit | kPhase1Bit;

// Moves bit 0 to bit 7 and so on: 0x16 becomes 0x68.
uint8_t reversed(uint8_t b) {
    uint8_t r = 0;
    for (int k = 0; k < 8; ++k) {
        r = static_cast<uint8_t>(r << 1 | (b >> k & 1));
    }
    return r;
}

// A least-significant-bit-first transfer reaches an MSB-first device with every byte mirrored.
std::vector<uint8_t> mirrored(std::vector<uint8_t> bytes) {
    std::transform(bytes.begin(), bytes.end(), bytes.begin(), reversed);
    return bytes;
}

// The transfer as the core's registers describe it, with the bytes it sends.
SpiTransfer decode(uint32_t ctrl1, uint32_t ctrl2, uint64_t word) {
    SpiTransfer t{};
    t.chip_select = static_cast<uint8_t>(ctrl2 & 0xFF);
    t.control = ctrl2;
    t.bits = ctrl2 >> 20 & 0x7F;
    // Only bit 31 decides the phase; broken_rules reports when both phase bits are set or neither
    // is.
    t.phase = (ctrl2 & kPhase1Bit) != 0 ? 1 : 0;
    t.lsb_first = (ctrl2 & kLsbFirstBit) != 0;
    t.loopback = (ctrl1 & kSpiLoopbackBit) != 0;
    // Incomplete bytes are dropped and the length is capped at the word's 8 bytes: 20 bits send 2
    // bytes, 72 bits send 8.
    const unsigned n = std::min(t.bits / 8, 8u);
    for (unsigned k = 0; k < n; ++k) {
        t.mosi.push_back(static_cast<uint8_t>(word >> (56 - 8 * k)));
    }
    return t;
}

// The bytes shifted in: the bytes sent in loopback, the device's answer, or zeros.
std::vector<uint8_t> answer(const SpiTransfer &t, SpiDevice *device) {
    if (t.loopback) {
        return t.mosi;
    }
    if (device == nullptr) {
        return std::vector<uint8_t>(t.mosi.size(), 0);
    }
    // Mirrored on the way in and again on the way out, so the host gets the answer in its own bit
    // order.
    std::vector<uint8_t> miso =
        t.lsb_first ? mirrored(device->exchange(mirrored(t.mosi))) : device->exchange(t.mosi);
    // The answer is cut or padded with zeros to the length sent.
    miso.resize(t.mosi.size(), 0);
    return miso;
}

// The received word: the bytes in its low end, the first one most significant.
uint64_t received_word(const std::vector<uint8_t> &miso) {
    // 0x12 followed by 0x34 gives 0x1234; no bytes give 0.
    uint64_t rx = 0;
    for (const uint8_t b : miso) {
        rx = rx << 8 | b;
    }
    return rx;
}

}  // namespace

// The hooks hold this, so the core must exist for as long as the bus may call them.
SpiCore::SpiCore(RegisterBus &bus) : bus_(bus) {
    bus_.set_read_hook(kRegSpiCtrl1,
                       [this](uint32_t, uint32_t stored) { return read_ctrl1(stored); });
    bus_.set_write_hook(kRegSpiMiso1, [this](uint32_t, uint32_t v) { transfer(v); });
    bus_.set_read_hook(kRegSpiMiso0, [this](uint32_t, uint32_t) {
        std::lock_guard lock(mu_);
        return static_cast<uint32_t>(received_);
    });
    bus_.set_read_hook(kRegSpiMiso1, [this](uint32_t, uint32_t) {
        std::lock_guard lock(mu_);
        return static_cast<uint32_t>(received_ >> 32);
    });
}

// Keeps only a pointer, so the device must outlive its use here. A second device on the same chip
// select replaces the first.
void SpiCore::attach(uint8_t chip_select, SpiDevice &device) {
    std::lock_guard lock(mu_);
    devices_[chip_select] = &device;
}

// Takes effect with the next transfer, which loads its countdown from this value.
void SpiCore::set_busy_polls(uint32_t polls) {
    std::lock_guard lock(mu_);
    busy_polls_ = polls;
}

uint32_t SpiCore::polls_since_start() const {
    std::lock_guard lock(mu_);
    return polls_;
}

uint64_t SpiCore::transfer_count() const {
    std::lock_guard lock(mu_);
    return count_;
}

std::vector<SpiBreach> SpiCore::breaches() const {
    std::lock_guard lock(mu_);
    return breaches_;
}

// The transfer count stays, so breach numbers continue after a clear.
void SpiCore::clear_log() {
    std::lock_guard lock(mu_);
    log_.clear();
    breaches_.clear();
}

// With 2 busy polls, the first two reads show the done bit clear and the third shows it set. The
// never-done value is not counted down. Masking also hides a done bit the host wrote itself.
uint32_t SpiCore::read_ctrl1(uint32_t stored) {
    std::lock_guard lock(mu_);
    ++polls_;
    if (busy_left_ > 0) {
        if (busy_left_ != kSpiNeverDone) {
            --busy_left_;
        }
        return stored & ~kSpiDoneBit;
    }
    return stored | kSpiDoneBit;
}

// The lock covers the lookup and later the results but not the exchange, so a slow device does not
// hold up register reads.
void SpiCore::transfer(uint32_t miso1_written) {
    SpiTransfer t = decode(bus_.peek(kRegSpiCtrl1), bus_.peek(kRegSpiCtrl2),
                           bus_.peek(kRegSpiMiso0) | uint64_t{miso1_written} << 32);
    SpiDevice *device = nullptr;
    {
        std::lock_guard lock(mu_);
        const auto it = devices_.find(t.chip_select);
        if (!t.loopback && it != devices_.end()) {
            device = it->second;
        }
    }
    if (device != nullptr) {
        t.device = device->name();
    }
    t.miso = answer(t, device);
    const std::vector<std::string> broken = broken_rules(t, device);

    // Word, countdown and poll count change under one lock, so no read sees a mix of two
    // transfers.
    std::lock_guard lock(mu_);
    received_ = received_word(t.miso);
    busy_left_ = busy_polls_;
    polls_ = 0;
    for (const auto &rule : broken) {
        breaches_.push_back({count_, rule});
    }
    ++count_;
    log_.push(t);
}

// Collects every broken rule instead of ending at the first; the exchange has already taken place
// by then.
std::vector<std::string> SpiCore::broken_rules(const SpiTransfer &t,
                                               const SpiDevice *device) const {
    std::vector<std::string> broken;
    if (t.bits % 8 != 0 || t.bits > 64) {
        broken.push_back("length of " + std::to_string(t.bits) + " bits");
    }
    if ((t.control & ~kKnownBits) != 0) {
        broken.push_back("stray control bits");
    }
    // Equal means both bits set or both clear.
    if (((t.control & kPhase0Bit) != 0) == ((t.control & kPhase1Bit) != 0)) {
        broken.push_back("not exactly one clock phase bit");
    }
    if (device != nullptr) {
        if (t.phase != device->clock_phase()) {
            broken.push_back(std::string(device->name()) + " needs clock phase " +
                             std::to_string(device->clock_phase()));
        }
        if (t.lsb_first) {
            broken.push_back(std::string(device->name()) + " needs most significant bit first");
        }
    }
    return broken;
}

}  // namespace boardsim
