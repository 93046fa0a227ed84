// A driver object as the workers see it once the driver has started, without its sockets and
// threads: `n` configured channels with the default endpoint ids (host 0xACE0 + i, board
// 0xBAD0 + i), a register database per channel and the write worker's send queue.
#pragma once

#include <cstdint>

#include "ecpri_dev_type.h"

namespace fuzz {

class DriverChannels {
  public:
    static constexpr uint16_t kHostIdBase = 0xACE0;
    static constexpr uint16_t kBoardIdBase = 0xBAD0;

    explicit DriverChannels(uint32_t n);
    ~DriverChannels();
    DriverChannels(const DriverChannels &) = delete;
    DriverChannels &operator=(const DriverChannels &) = delete;

    ecpri_driver_st &driver() { return *drv_; }
    channel_st &channel(uint32_t i) { return drv_->block_node.channel[i]; }
    uint32_t count() const { return drv_->block_node.n_channels; }

    // Empty databases and send queue, zero counters and credit: the state of a fresh start.
    void reset();

    // Takes the oldest packet of the write worker's send queue; false when it is empty.
    bool take_sent(ecpri_pkt_t *out);

  private:
    void release();
    ecpri_driver_st *drv_;
};

}  // namespace fuzz
