// DMA engine model: the reader takes the buffers the host handed it from the host-to-board
// ring, the writer fills the board-to-host ring; with the loopback on, every buffer the reader
// takes is written into the board-to-host ring (a full or stopped writer counts a drop).
// Counts are buffer numbers; a buffer's ring slot is its number modulo 256.
//
// The engine runs when the host asks for the counts (the direction requests), polls, or
// writes library buffers; not when a zero-copy host announces a new software count, since
// such a host fills the announced buffers only after the announcement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rrupcie_stub.h"

namespace rrupcie_stub {

class DmaEngine {
  public:
    DmaEngine(uint8_t *tx_ring, uint8_t *rx_ring) : tx_ring_(tx_ring), rx_ring_(rx_ring) {}

    // Moves every buffer the reader was given.
    void run();

    bool host_can_read() const { return state_.writer.hw_count > state_.writer.sw_count; }
    bool host_can_write() const { return room_for_host() > 0; }
    // Library buffers: whole buffers from and to the rings; return the buffers moved.
    size_t host_reads(uint8_t *dst, size_t buffers);
    size_t host_writes(const uint8_t *src, size_t buffers);
    bool board_sends(const uint8_t *data, size_t len);

    void drop_looped(uint64_t first, uint64_t count) {
        drop_first_ = first;
        drop_count_ = count;
    }

    DmaState &state() { return state_; }
    const std::vector<std::vector<uint8_t>> &taken() const { return taken_; }
    uint64_t reader_timestamp() const { return reader_ts_; }
    uint64_t writer_timestamp() const { return writer_ts_; }

  private:
    int64_t room_for_host() const;
    bool writer_has_room() const;
    uint8_t *tx_slot(int64_t count) const;
    uint8_t *rx_slot(int64_t count) const;
    void take_one();
    void loop_back(const uint8_t *buf);

    uint8_t *tx_ring_;
    uint8_t *rx_ring_;
    DmaState state_;
    uint64_t drop_first_ = 0;
    uint64_t drop_count_ = 0;
    uint64_t reader_ts_ = 0;
    uint64_t writer_ts_ = 0;
    std::vector<std::vector<uint8_t>> taken_;
};

}  // namespace rrupcie_stub
