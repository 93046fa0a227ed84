/*
 * Serves the RX samples from a table built on first use, so sending needs no arithmetic per
 * sample.
 */
#include "ramp.h"

#include <vector>

#include "board_sim.h"
#include "byte_order.h"

namespace boardsim {

RampFrame ramp_frame(uint64_t n) {
    // Cut to 16 bits, hence the period of 32768 frames. Frame 3 is 6, 7, 0xFFF9, 0xFFF8.
    const auto two_n = static_cast<uint16_t>(2 * n);
    const auto two_n1 = static_cast<uint16_t>(2 * n + 1);
    return {two_n, two_n1, static_cast<uint16_t>(~two_n), static_cast<uint16_t>(~two_n1)};
}

namespace {

std::vector<uint8_t> build_table() {
    // The extra frames let the longest packet start at frame 32767 and still read contiguous
    // memory.
    std::vector<uint8_t> t(size_t{kRampPeriod + kMaxFramesPerPacket} * 8);
    for (uint32_t n = 0; n < kRampPeriod + kMaxFramesPerPacket; ++n) {
        const RampFrame f = ramp_frame(n);
        uint8_t *p = &t[size_t{n} * 8];
        put16(p, f.i0);
        put16(p + 2, f.q0);
        put16(p + 4, f.i1);
        put16(p + 6, f.q1);
    }
    return t;
}

}  // namespace

const uint8_t *ramp_bytes(uint64_t n) {
    static const std::vector<uint8_t> table = build_table();
    return &table[(n % kRampPeriod) * 8];
}

}  // namespace boardsim
