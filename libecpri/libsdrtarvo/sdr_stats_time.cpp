// msdr_get_stats and get_realtime: the channel's error-report counts and the board's time.
#include "argument_check.h"
#include "ecpri_driver.h"
#include "sdr_handle.h"
#include "sdr_interface.h"

namespace {

constexpr uint32_t kRegTimeNowLow = 0x02001000;
constexpr uint32_t kRegTimeNowHigh = 0x02001004;

}  // namespace

extern "C" {

int msdr_get_stats(RavarOVIState *s, SDRStats *m, int port_index) {
    if (!sdr::given(m, __func__, "m")) {
        return SDR_ERR_NULL_POINTER;
    }
    channel_st *ch = sdr::started_channel(s, port_index, __func__);
    if (ch == nullptr) {
        return -1;
    }
    // The error-report callbacks count in the slave worker's thread.
    m->tx_underflow_count = __atomic_load_n(&ch->tx_channel.underflow_count, __ATOMIC_RELAXED);
    m->rx_overflow_count = __atomic_load_n(&ch->rx_channel.overflow_count, __ATOMIC_RELAXED);
    return 0;
}

uint64_t get_realtime(RavarOVIState *s) {
    if (!sdr::signed_handle(s)) {
        return 0;
    }
    const uint64_t low = mboardaxil_readl(&s->ctr_xports, kRegTimeNowLow);
    const uint64_t high = mboardaxil_readl(&s->ctr_xports, kRegTimeNowHigh);
    return (high << 32) + low;
}

}  // extern "C"
