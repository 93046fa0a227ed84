// The AD9361 transceiver behind chip select 2 of the SPI master: 1,024 eight-bit registers
// reached with the transceiver's command word, sent high byte first before the data:
//   bit 15 write, bits 14-12 data bytes - 1, bits 9-0 address.
// A transfer is the two command bytes and exactly that many data bytes; an access of several
// bytes at A covers A, A + 1, ... in the order the bytes travel. A read answers two zero bytes,
// then the registers. While the RESETB line holds the chip in reset (REG_DBOARD_CTRL bit 8
// set) it answers zeros and ignores writes; the release restores the power-on registers.
//
// Power-on presets: product id 0x0A at 0x37, temperature 35 degrees Celsius at 0x0E (as
// degrees + 128), state machine state 0x05 at 0x17. A write of 0x16 (the forced state)
// becomes the state at 0x17. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "board_sim.h"
#include "spi_core.h"

namespace boardsim {

inline constexpr uint32_t kAd9361Registers = 1024;
inline constexpr uint32_t kAd9361ProductId = 0x37;
inline constexpr uint32_t kAd9361Temperature = 0x0E;
inline constexpr uint32_t kAd9361EnsmForce = 0x16;
inline constexpr uint32_t kAd9361EnsmState = 0x17;
inline constexpr uint8_t kAd9361ProductIdValue = 0x0A;
inline constexpr int kAd9361TemperatureBias = 128;

// One decoded access; `answered` is false for a transfer whose length does not fit its command
// word and for any transfer while the chip is held in reset (both change nothing).
struct Ad9361Access {
    bool write;
    unsigned count;  // data bytes the command word names
    uint32_t addr;
    std::vector<uint8_t> data;  // the bytes written, or the registers read
    bool answered;
};

class Ad9361Model : public SpiDevice {
  public:
    Ad9361Model();

    std::vector<uint8_t> exchange(const std::vector<uint8_t> &mosi) override;
    unsigned clock_phase() const override { return 1; }
    const char *name() const override { return "AD9361"; }

    void set_reset(bool held);  // the RESETB line: true holds the chip in reset
    bool held_in_reset() const;

    uint8_t peek(uint32_t addr) const;
    void poke(uint32_t addr, uint8_t value);
    // Sets a register's power-on value, and its current value.
    void set_power_on(uint32_t addr, uint8_t value);
    void set_product_id(uint8_t id) { set_power_on(kAd9361ProductId, id); }
    void set_temperature(int celsius) {
        set_power_on(kAd9361Temperature, static_cast<uint8_t>(celsius + kAd9361TemperatureBias));
    }
    void set_ensm_state(uint8_t state) { set_power_on(kAd9361EnsmState, state); }

    std::vector<Ad9361Access> accesses() const;  // the last kAccessLogLimit, oldest first
    void clear_log();

  private:
    mutable std::mutex mu_;
    std::array<uint8_t, kAd9361Registers> power_on_{};
    std::array<uint8_t, kAd9361Registers> regs_{};
    bool held_ = false;
    AccessLog<Ad9361Access> log_{kAccessLogLimit};
};

// Lets writes of REG_DBOARD_CTRL (0x02000040) drive the model's RESETB line: bit 8 set holds
// the chip in reset.
void follow_resetb(RegisterBus &bus, Ad9361Model &chip);

}  // namespace boardsim
