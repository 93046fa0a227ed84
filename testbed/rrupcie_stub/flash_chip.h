// SPI NOR flash model: JEDEC id, write enable and disable, status with the write-in-progress
// bit, 64 KiB sector erase, page program (wrapping within the 256-byte page, clearing bits
// only) and read. Commands take effect when the chip is released; while an erase or program
// is in progress only status reads are answered.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace rrupcie_stub {

class FlashChip {
  public:
    FlashChip(uint32_t size, uint32_t jedec_id);

    void select();
    void release();
    // Clocks bits of the 40-bit transmit word out, most significant (bit 39) first; returns
    // the bits clocked in, the last one in bit 0.
    uint64_t shift(int bits, uint64_t tx_word);

    void set_busy_polls(int polls) { busy_polls_ = polls; }
    void fail_page_programs(uint32_t addr, int times);
    // Also busy for this long after each erase or program (0: polls alone).
    void set_busy_time(std::chrono::microseconds t) { busy_time_ = t; }
    // Faults: bits of `mask` at addr that no program clears (they stay 1); a flash whose
    // write-in-progress bit never clears.
    void set_stuck_bits(uint32_t addr, uint8_t mask);
    void set_busy_stuck(bool on) { busy_stuck_ = on; }
    bool busy() const;

    std::vector<uint8_t> contents(uint32_t addr, uint32_t len) const;
    void fill(uint32_t addr, const std::vector<uint8_t> &data);
    const std::vector<uint32_t> &erased_sectors() const { return erased_; }
    int page_programs() const { return programs_; }
    int status_reads() const { return status_reads_; }
    bool write_enabled() const { return write_enabled_; }

  private:
    uint8_t status() const;
    void take_byte(uint8_t in);
    void take_command(uint8_t cmd);
    void take_operand(uint8_t in);
    void finish_command();
    void erase_sector();
    void program_page();

    std::vector<uint8_t> memory_;
    uint32_t jedec_id_;
    int busy_polls_ = 1;
    int busy_left_ = 0;
    bool write_enabled_ = false;
    uint32_t bad_page_ = 0;
    int bad_page_left_ = 0;
    std::chrono::microseconds busy_time_{0};
    std::chrono::steady_clock::time_point busy_until_{};
    bool busy_stuck_ = false;
    uint32_t stuck_addr_ = 0;
    uint8_t stuck_mask_ = 0;

    // Current transaction.
    bool selected_ = false;
    int bit_ = 0;
    uint8_t in_ = 0;
    uint8_t out_ = 0xFF;
    int bytes_ = 0;
    int command_ = -1;
    uint32_t addr_ = 0;
    uint32_t read_at_ = 0;
    std::vector<uint8_t> page_data_;

    std::vector<uint32_t> erased_;
    int programs_ = 0;
    int status_reads_ = 0;
};

}  // namespace rrupcie_stub
