// The CDCM6208 clock generator behind chip select 1 of the SPI master: 16-bit registers 0 to
// 40, reached with 4-byte frames, most significant bit first, clock phase 0:
//   write  [address high (bit 7 clear), address low, data high, data low]
//   read   [0x80 | address high, address low, x, x]; the data come back in bytes 2 and 3.
// Registers 21 and 40 are read-only with settable presets; the others power on as 0. A frame of
// another length or for a register beyond 40 changes nothing and answers zeros. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "board_sim.h"
#include "spi_core.h"

namespace boardsim {

inline constexpr unsigned kCdcmRegisters = 41;
inline constexpr uint16_t kCdcmStatusReg = 21;
inline constexpr uint16_t kCdcmIdReg = 40;
inline constexpr uint16_t kCdcmStatusValue = 0x0007;
inline constexpr uint16_t kCdcmIdValue = 0x00B5;

struct CdcmAccess {
    bool write;
    uint16_t reg;
    uint16_t value;  // written, or answered
    bool valid;      // a 4-byte frame for a register that exists
};

class Cdcm6208Model : public SpiDevice {
  public:
    Cdcm6208Model();

    std::vector<uint8_t> exchange(const std::vector<uint8_t> &mosi) override;
    unsigned clock_phase() const override { return 0; }
    const char *name() const override { return "CDCM6208"; }

    uint16_t peek(uint16_t reg) const;  // 0 beyond register 40
    void set_status(uint16_t value);    // register 21
    void set_id(uint16_t value);        // register 40

    std::vector<CdcmAccess> accesses() const;  // the last kAccessLogLimit, oldest first
    void clear_log();

  private:
    mutable std::mutex mu_;
    std::array<uint16_t, kCdcmRegisters> regs_{};
    AccessLog<CdcmAccess> log_{kAccessLogLimit};
};

}  // namespace boardsim
