// Process-wide state of the daemon's threads.
#include "site_state.h"

#include <mutex>

namespace emu {

Flag flag[kMarks];
std::atomic<uint64_t> second{0};
Flag flagsecond{0};
Flag Alarmflag{0};
Flag rrus{0};
int32_t r = 0;

modbus_t *ctx = nullptr;
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr uint8_t kRadioPending = 0x80;
constexpr uint8_t kRadioOn = 0x01;
constexpr uint8_t kRadioAlarm = 0x02;

pthread_mutex_t ready_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t ready_cv = PTHREAD_COND_INITIALIZER;
bool ready = false;

}  // namespace

void post_radio_state(RadioState state) {
    rrus = static_cast<uint8_t>(kRadioPending | (state.on ? kRadioOn : 0) |
                                (state.alarm ? kRadioAlarm : 0));
}

std::optional<RadioState> take_radio_state() {
    const uint8_t s = rrus.exchange(0);
    if ((s & kRadioPending) == 0) {
        return std::nullopt;
    }
    return RadioState{(s & kRadioOn) != 0, (s & kRadioAlarm) != 0};
}

void set_modbus_ready() {
    pthread_mutex_lock(&ready_mu);
    ready = true;
    pthread_cond_broadcast(&ready_cv);
    pthread_mutex_unlock(&ready_mu);
}

void wait_modbus_ready() {
    pthread_mutex_lock(&ready_mu);
    // Tested in a loop because a condition wait may wake without a signal; a thread arriving after
    // the signal passes straight through.
    while (!ready) {
        pthread_cond_wait(&ready_cv, &ready_mu);
    }
    pthread_mutex_unlock(&ready_mu);
}

void reset_modbus_ready() {
    pthread_mutex_lock(&ready_mu);
    ready = false;
    pthread_mutex_unlock(&ready_mu);
}

}  // namespace emu
