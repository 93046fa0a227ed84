// The board's SPI master on the register bus: ECSPI_CTRL1 (bit 16 loopback, bit 28 done),
// ECSPI_CTRL2 (bits 7-0 chip select, 26-20 bits to shift), ECSPI_MISO0/1 (the word to send
// when written, the word received when read). The write of ECSPI_MISO1 shifts the top n bytes
// of the send word out and the answer into the low n bytes of the received word, first byte
// most significant; the transfer is done at once. Chip select 2 reaches the transceiver model;
// loopback returns the bytes sent and reaches no device; other chip selects answer zeros.
#pragma once

#include <cstdint>
#include <mutex>

#include "board_sim.h"
#include "transceiver_model.h"

namespace boardsim {

inline constexpr uint32_t kRegSpiCtrl1 = 0x02000058;
inline constexpr uint32_t kRegSpiCtrl2 = 0x0200005C;
inline constexpr uint32_t kRegSpiMiso0 = 0x02000060;
inline constexpr uint32_t kRegSpiMiso1 = 0x02000064;

class SpiMasterModel {
  public:
    SpiMasterModel(RegisterBus &bus, TransceiverModel &chip);
    SpiMasterModel(const SpiMasterModel &) = delete;
    SpiMasterModel &operator=(const SpiMasterModel &) = delete;

  private:
    void shift();

    RegisterBus &bus_;
    TransceiverModel &chip_;
    std::mutex mu_;
    uint64_t received_ = 0;
};

}  // namespace boardsim
