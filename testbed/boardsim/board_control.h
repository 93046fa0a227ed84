// The board's control registers on the Etherbone bus as the bring-up uses them: identifier
// presets, free-running clock counters, the daughter-board control register with a log of its
// line edges, LVDS and clock-chip status, and the board clock TIME_NOW.
//
// Attached to the register bus through its hooks; thread-safe like the bus.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board_sim.h"

namespace boardsim {

inline constexpr uint32_t kRegCpuReset = 0x00000000;
inline constexpr uint32_t kRegEcnocInfo = 0x02000014;
inline constexpr uint32_t kRegPpsSource = 0x02000018;
inline constexpr uint32_t kRegBusClkCount = 0x02000024;
inline constexpr uint32_t kRegGpsReset = 0x02000038;
inline constexpr uint32_t kRegDboardCtrl = 0x02000040;
inline constexpr uint32_t kRegBusRdoCount = 0x0200004C;
inline constexpr uint32_t kRegTapDelay = 0x02000050;
inline constexpr uint32_t kRegLvdsCtrlStatus = 0x02000054;
inline constexpr uint32_t kRegCdcmCtrlStatus = 0x02000078;
inline constexpr uint32_t kRegLvdsCount = 0x0200007C;
inline constexpr uint32_t kRegTimeNow = 0x02001000;  // low, high at + 4
inline constexpr uint32_t kRegTimeEvent = 0x02001008;
inline constexpr uint32_t kRegTimeBasePeriod = 0x0200101C;
inline constexpr uint32_t kRegImageCore = 0x02002040;

// Daughter-board control bits with a line behind them (bit set = line level 0).
inline constexpr unsigned kDboardSyncBit = 5;
inline constexpr unsigned kDboardResetbBit = 8;
inline constexpr unsigned kDboardPa1Bit = 16;
inline constexpr unsigned kDboardPa2Bit = 17;

inline constexpr uint32_t kEcnocInfoValue = 0x00010001;
inline constexpr double kBoardClockHz = 125e6;
inline constexpr uint64_t kTimeBasePeriodValue = 0x0000000800000000ull;

enum class IdentifierPreset {
    Vetl,       // board name "tarvo vetl " (with its trailing space)
    Melko,      // board name "tarvo melko"
    ShortName,  // "tarvo vetl" and a NUL: a wrong board name
    NoNul,      // 256 non-NUL bytes
};
std::string identifier_text(IdentifierPreset preset);

// A change of one of the logged daughter-board bits.
struct LineEdge {
    unsigned bit;
    bool set;  // the bit after the change (set = line level 0 for SYNC and RESETB)
    std::chrono::steady_clock::time_point at;
};

// A free-running counter: its value at the first read and its growth, either per second of
// wall time (rate_hz) or per read (step, when not 0).
struct CounterSetting {
    uint32_t start = 0;
    double rate_hz = 100e6;
    uint32_t step = 0;
};

class BoardControl {
  public:
    explicit BoardControl(RegisterBus &bus);
    BoardControl(const BoardControl &) = delete;
    BoardControl &operator=(const BoardControl &) = delete;

    void set_identifier(IdentifierPreset preset);

    // Counter of REG_BUS_CLK_COUNT, REG_BUS_RDO_COUNT or REG_LVDS_COUNT.
    void set_counter(uint32_t addr, const CounterSetting &setting);

    // Daughter-board control: the power-on value (also the current one) and a fault that
    // answers `count` reads after `skip` good ones with 0xFFFFFFFF, as a failed read gives.
    void set_dboard_power_on(uint32_t value);
    void fail_dboard_reads(uint32_t count, uint32_t skip = 0);
    uint32_t dboard() const;
    std::vector<LineEdge> dboard_edges() const;  // oldest first
    void clear_dboard_edges();
    // Called (in the bus's thread) on every change of RESETB: true when the chip is held.
    void on_resetb(std::function<void(bool held)> hook);

    // Status bits ORed into reads of REG_LVDS_CTRL_STATUS (with the last write) and
    // REG_CDCM_CTRL_STATUS.
    void set_lvds_status(uint32_t bits);
    void set_cdcm_status(uint32_t bits);

    // Board clock: ticks at 125 MHz since the board started.
    uint64_t time_now() const;

  private:
    struct Counter {
        CounterSetting setting;
        std::chrono::steady_clock::time_point origin;
        uint64_t reads = 0;
    };
    uint32_t read_counter(uint32_t addr);
    uint32_t read_dboard(uint32_t stored);
    void write_dboard(uint32_t value);

    RegisterBus &bus_;
    const std::chrono::steady_clock::time_point start_;
    mutable std::mutex mu_;
    std::map<uint32_t, Counter> counters_;
    uint32_t dboard_last_ = 0;
    uint32_t dboard_fail_count_ = 0;
    uint32_t dboard_fail_skip_ = 0;
    std::vector<LineEdge> edges_;
    std::shared_ptr<std::function<void(bool)>> resetb_hook_;
    uint32_t lvds_status_ = 0;
    uint32_t cdcm_status_ = 0;
    uint32_t time_high_latch_ = 0;
};

}  // namespace boardsim
