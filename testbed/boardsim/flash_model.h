// Simulated SPI configuration flash of the board (16 MiB) behind its shift registers, the flash
// chip select and the FPGA reload port, on the Etherbone register bus.
//
// Registers (attached through the bus hooks while the FlashModel lives):
//   0x1808 W / 0x180C W  transmit word, bits 63-32 and 31-0 (the command byte is bit 39-32)
//   0x1800 W             tx_len << 8 | 1 starts a shift of tx_len bits, most significant
//                        (bit 39) first; the bits clocked in come back right-aligned
//   0x1804 R             bit 0: the shift is done (shift_time after its start)
//   0x1810 R / 0x1814 R  received word, bits 63-32 and 31-0
//   0x2000 W/R           chip select. Software mode: 0 selects the flash, 1 releases it, and
//                        the register reads back what was written (the host then programs
//                        whole pages). Automatic mode: it reads 0 whatever was written and
//                        every shift is a transaction of its own (the host programs bytes).
//   0x2800 / 0x2804 / 0x2808 W  ICAP address, data, send: address 4 with data 15 sent reloads
//                        the FPGA, and the board answers no Etherbone read for reload_silence.
//
// The chip: JEDEC id for command 0x9F, write enable and disable, status (bit 0 busy, bit 1
// write enabled), 64 KiB sector erase to 0xFF, page program that only clears bits and wraps
// within its 256-byte page, read with auto-increment; erase and program take effect when the
// chip is released and need write enable; while busy only status reads are answered.
//
// Faults: a stuck bit that no program clears, a write-in-progress bit that never clears,
// status reads whose received word reads as a failed Etherbone read (all ones), and a shift
// whose done bit never comes. Every shift is logged beside the bus's own access log.
//
// Thread safety: every call may be made from any thread. The FlashModel must be destroyed
// before the board.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board_sim.h"

namespace boardsim {

inline constexpr uint32_t kRegFlashShift = 0x1800;
inline constexpr uint32_t kRegFlashDone = 0x1804;
inline constexpr uint32_t kRegFlashTxHigh = 0x1808;
inline constexpr uint32_t kRegFlashTxLow = 0x180C;
inline constexpr uint32_t kRegFlashRxHigh = 0x1810;
inline constexpr uint32_t kRegFlashRxLow = 0x1814;
inline constexpr uint32_t kRegFlashChipSelect = 0x2000;
inline constexpr uint32_t kRegIcapAddr = 0x2800;
inline constexpr uint32_t kRegIcapData = 0x2804;
inline constexpr uint32_t kRegIcapSend = 0x2808;

struct FlashConfig {
    uint32_t size = 16u << 20;
    uint32_t jedec_id = 0x20BA18;
    bool software_chip_select = true;
    std::chrono::microseconds shift_time{0};
    std::chrono::microseconds busy_time{200};  // after each erase and page program
    std::chrono::milliseconds reload_silence{300};
};

struct FlashShift {
    int bits;
    uint64_t tx;
    uint64_t rx;
    bool selected;  // the chip was selected while the bits were clocked
};

struct FlashStats {
    uint64_t shifts = 0;
    uint64_t reloads = 0;
    uint64_t page_programs = 0;
    uint64_t sectors_erased = 0;
    uint64_t status_reads = 0;
};

class FlashModel {
  public:
    explicit FlashModel(Board &board, FlashConfig config = {});
    ~FlashModel();
    FlashModel(const FlashModel &) = delete;
    FlashModel &operator=(const FlashModel &) = delete;

    std::vector<uint8_t> contents(uint32_t addr, uint32_t len) const;
    void fill(uint32_t addr, const std::vector<uint8_t> &data);
    // Preloads the chip with a file's bytes from addr on; throws BoardError when the file
    // cannot be read or does not fit.
    void load_image(const std::string &path, uint32_t addr = 0);
    std::vector<uint32_t> erased_sectors() const;

    // Faults.
    void set_stuck_bits(uint32_t addr, uint8_t mask);
    void set_busy_stuck(bool on);
    void fail_status_reads(uint32_t count);
    void set_never_done(bool on);

    FlashStats stats() const;
    std::vector<FlashShift> shift_log() const;
    bool silent() const;  // reloading: no Etherbone replies

    struct State;

  private:
    Board &board_;
    std::shared_ptr<State> state_;
};

}  // namespace boardsim
