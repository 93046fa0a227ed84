// The board's SPI master registers (Etherbone byte addresses, 32-bit).
#pragma once

#include <cstdint>

namespace spi_reg {

inline constexpr uint32_t kCtrl1 = 0x02000058;  // set-up; bit 28 reads as transfer done
inline constexpr uint32_t kCtrl2 = 0x0200005C;  // transfer control word
inline constexpr uint32_t kMiso0 = 0x02000060;  // bits 31-0 of the word sent / received
inline constexpr uint32_t kMiso1 = 0x02000064;  // bits 63-32; its write starts the transfer

}  // namespace spi_reg
