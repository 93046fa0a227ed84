// Sizes of the IQ streamers' conversion modes: how many packet bytes a run of caller bytes
// stands for, and back.
#pragma once

#include <stdint.h>

#include "ecpri_dev_type.h"
#include "ecpri_trnpif/driver_clock.h"
#include "timespec.h"

namespace ecpri::iq {

// FC32X1 holds one 8-byte float pair per 4-byte packet sample; SC16X2 spreads one 8-byte frame
// over two 4-byte caller samples; every other mode is one packet byte per caller byte.
inline uint64_t packet_bytes(conv_mode mode, uint64_t caller_bytes) {
    switch (mode) {
        case FC32X1:
            return caller_bytes / 2;
        case SC16X2:
            return caller_bytes * 2;
        default:
            return caller_bytes;
    }
}

inline uint64_t caller_bytes(conv_mode mode, uint64_t packet_bytes) {
    switch (mode) {
        case FC32X1:
            return packet_bytes * 2;
        case SC16X2:
            return packet_bytes / 2;
        default:
            return packet_bytes;
    }
}

// A caller length and offset of a one-packet call, in packet bytes.
struct PacketSpan {
    uint64_t length;
    uint64_t offset;
    uint64_t left() const { return length > offset ? length - offset : 0; }
};

inline PacketSpan packet_span(conv_mode mode, uint32_t caller_length, uint32_t caller_offset) {
    return {packet_bytes(mode, caller_length), packet_bytes(mode, caller_offset)};
}

// The deadline of a streamer call that takes the caller's time-out: now + `timeout_ms`
// milliseconds (CLOCK_REALTIME), 10 ms when the time-out is 0.
inline struct timespec call_deadline(uint16_t timeout_ms) {
    const uint16_t ms = timeout_ms == 0 ? 10 : timeout_ms;
    return timespec_add(realtime_now(), timespec_from_ms(ms));
}

}  // namespace ecpri::iq
