// What a sender of IQ packets can see of sends without credit from the channel's counters.
#pragma once

#include <cstdint>

#include "ecpri_dev_type.h"

namespace ecpri_test {

// Bytes in flight beyond the window at the end of a call can only be packets that went out
// without credit: a lower bound of their number, in packets of `packet_bytes`. The flow-control
// acknowledgement ahead of a packet goes out without a credit test, so one acknowledgement's
// bytes beyond the window are no such packet.
inline uint64_t packets_beyond_window(const tx_channel_st &tx, uint32_t packet_bytes) {
    constexpr int64_t kAckBytes = 24;
    const int64_t in_flight = static_cast<int64_t>(__atomic_load_n(
                                  &tx.flowcontrol_credit.num_bytes_send, __ATOMIC_RELAXED)) -
                              static_cast<int64_t>(__atomic_load_n(
                                  &tx.flowcontrol_credit.num_bytes_recv, __ATOMIC_RELAXED));
    const int64_t over =
        in_flight - static_cast<int64_t>(tx.fc_source_setting.windsize) - kAckBytes;
    return over > 0 ? static_cast<uint64_t>((over + packet_bytes - 1) / packet_bytes) : 0;
}

}  // namespace ecpri_test
