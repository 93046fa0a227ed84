// The AD9361 transceiver behind chip select 2 of the SPI master, as a register file of 1,024
// eight-bit registers reached with the driver's command word (bit 15 write, bits 14-12 data
// bytes - 1, bits 9-0 address; a multi-byte access covers address, address + 1, ...).
//
// Presets: product id 0x0A at 0x37, temperature 35 degrees Celsius at 0x0E (degrees + 128),
// state machine 0x05 (alert) at 0x17; a write of the forced state at 0x16 becomes the state.
// While the daughter-board control holds RESETB low the chip answers zeros and ignores
// writes; the release of RESETB restores the power-on registers. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace boardsim {

inline constexpr uint32_t kChipProductId = 0x37;
inline constexpr uint32_t kChipTemperature = 0x0E;
inline constexpr uint32_t kChipEnsmForce = 0x16;
inline constexpr uint32_t kChipEnsmState = 0x17;
inline constexpr uint8_t kChipProductIdValue = 0x0A;

struct ChipTransfer {
    bool write;
    unsigned count;  // data bytes the command word names
    uint32_t addr;
    std::vector<uint8_t> mosi;
    bool answered;  // false: malformed, or the chip held in reset
};

class TransceiverModel {
  public:
    TransceiverModel();

    // One SPI exchange: the bytes shifted in, and returned the bytes shifted out.
    std::vector<uint8_t> exchange(const std::vector<uint8_t> &mosi);

    void set_reset(bool held);  // RESETB low (true) or released (false)
    uint8_t peek(uint32_t addr) const;
    void poke(uint32_t addr, uint8_t value);
    // Power-on value of a register (also its current value): presets and the wrong-id switch.
    void set_power_on(uint32_t addr, uint8_t value);
    void set_wrong_product_id(uint8_t id = 0x00) { set_power_on(kChipProductId, id); }

    std::vector<ChipTransfer> transfers() const;
    size_t transfer_count() const;

  private:
    mutable std::mutex mu_;
    std::array<uint8_t, 1024> power_on_{};
    std::array<uint8_t, 1024> regs_{};
    bool held_ = false;
    std::vector<ChipTransfer> log_;
};

}  // namespace boardsim
