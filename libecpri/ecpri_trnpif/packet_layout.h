// Sizes of the eCPRI-style framings: a 4-byte common header, two 16-bit ids, an optional
// 8-byte time value, then the body of the message type.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ecpri_dev_type.h"

namespace ecpri::layout {

inline constexpr size_t kIdsEnd = 8;      // header and the two ids
inline constexpr size_t kTimeValue = 8;   // optional time value after the ids
inline constexpr size_t kRtcBody = 16;    // real-time-control fields
inline constexpr size_t kFcAckBody = 16;  // flow-control acknowledgement fields
inline constexpr size_t kFcRespBody = 8;  // flow-control response fields
inline constexpr size_t kPadding = 16;    // datagrams are padded to a multiple of this
inline constexpr uint8_t kRevision1 = 8;  // rev_res value of eCPRI revision 1

// Offset of the type's body: after the ids, and after the time value when there is one.
inline constexpr size_t body_offset(bool timed) {
    return kIdsEnd + (timed ? kTimeValue : 0);
}

inline constexpr bool known_type(uint8_t type) {
    return type == ECPRI_PKT_IQ || type == ECPRI_PKT_RTC || type == ECPRI_PKT_FC;
}

// Smallest datagram that holds the type's layout (for IQ: the header without samples).
inline constexpr size_t min_length(uint8_t type, bool ack, bool timed) {
    const size_t e = body_offset(timed);
    switch (type) {
        case ECPRI_PKT_RTC:
            return e + kRtcBody;
        case ECPRI_PKT_FC:
            return e + (ack ? kFcAckBody : kFcRespBody);
        default:
            return e;
    }
}

inline constexpr size_t padded(size_t len) {
    return (len + kPadding - 1) / kPadding * kPadding;
}

}  // namespace ecpri::layout
