// Process-wide state of the daemon's threads: the due marks and flags that pass between the
// tick, the polling loop, the command receiver and the alarm poller, and the one Modbus
// context with its mutex.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <optional>

#include <modbus/modbus.h>

namespace emu {

inline constexpr int kMarks = 30;

// Single-byte flags, each set by one thread and cleared by another.
using Flag = std::atomic<uint8_t>;

extern Flag flag[kMarks];             // channel due, by mark index
extern std::atomic<uint64_t> second;  // the tick's seconds count
extern Flag flagsecond;               // the first tick has happened
extern Flag Alarmflag;                // an alarm poll is due
// The radio state that waits to be forwarded (0: none), its flags and its pending mark in one
// byte, so that the polling loop takes a state whole, as the backend sent it.
extern Flag rrus;
extern int32_t r;  // 0 until the output lines (and the averaging count) have been written

extern modbus_t *ctx;
extern pthread_mutex_t lock;

struct RadioState {
    bool on;     // MB_RADIO_ON
    bool alarm;  // MB_RADIO_ALARM
};
// Command receiver: `state` waits to be forwarded, in place of any state still waiting.
void post_radio_state(RadioState state);
// Polling loop: the state waiting, which is then no longer pending; nothing when none waits.
std::optional<RadioState> take_radio_state();

// The context is connected: transactions may run from now on.
void set_modbus_ready();
// Blocks until set_modbus_ready() has been called.
void wait_modbus_ready();
// For tests: forget that the context was connected.
void reset_modbus_ready();

}  // namespace emu
