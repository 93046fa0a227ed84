// Inside the simulated UART core: the state its register hooks, its line thread and its far
// side share.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "uart_core.h"
#include "worker.h"

namespace boardsim {

inline constexpr unsigned kUartFaultKinds = 4;

// The fault settings of one direction of the line.
struct UartLineFaults {
    struct Slot {
        bool on = false;
        UartFault fault{};
    };
    Slot slots[kUartFaultKinds];
    // The setting of `kind` when it applies to the next byte (its skip and count move on).
    std::optional<UartFault> next(UartFaultKind kind);
};

struct LineStep;

struct UartCore::State {
    explicit State(const UartConfig &c);

    // Register side (the bus's Etherbone thread).
    uint32_t status_word() const;
    uint32_t take_word(uint32_t holds);
    void put_word(uint32_t word);
    void put_control(uint32_t word);
    // Far side.
    void from_peer(const uint8_t *data, size_t n);
    // The line thread's body.
    void run_line();

    std::chrono::nanoseconds byte_time_locked() const;
    bool line_running_locked() const;
    void push_rx_locked(uint8_t b);
    void start_byte_locked(UartDirection d, LineStep &step, Clock::time_point now);
    void finish_byte_locked(UartDirection d, LineStep &step, std::vector<uint8_t> &out);

    mutable std::mutex mu;
    std::condition_variable wake;
    UartConfig config;
    uint32_t control;  // bits 16-0 of the last control word
    std::deque<uint8_t> tx_fifo;
    std::deque<uint8_t> rx_fifo;
    std::deque<uint8_t> rx_line;  // sent by the far side, not yet shifted in
    std::shared_ptr<std::function<void(uint8_t)>> peer;
    UartLineFaults faults[2];  // by UartDirection
    bool overclaim = false;
    std::minstd_rand rng{0x5EED};
    UartStats stats;
    bool stopping = false;
    std::thread line;
};

// The far side's owner: ends its own threads and closes what it opened when destroyed.
struct UartCore::FarSide {
    virtual ~FarSide() = default;
};

}  // namespace boardsim
