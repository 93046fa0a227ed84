// The RX source's deterministic sample ramp, prebuilt in wire order.
#pragma once

#include <cstdint>

namespace boardsim {

inline constexpr uint32_t kRampPeriod = 32768;         // frames: the ramp repeats after this
inline constexpr uint32_t kMaxFramesPerPacket = 8186;  // 16-byte header + frames in 65,507

// Wire bytes (8 per frame) of frames n .. n + count - 1, count <= kMaxFramesPerPacket.
const uint8_t *ramp_bytes(uint64_t n);

}  // namespace boardsim
