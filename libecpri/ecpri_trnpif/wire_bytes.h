// Big-endian field access in datagram buffers.
#pragma once

#include <stdint.h>

namespace ecpri::wire {

// Storing single bytes lets p have any alignment and any host byte order: 0x1234 becomes 0x12,
// 0x34.
inline void put16(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

inline void put32(unsigned char *p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}

inline void put64(unsigned char *p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v >> 32));
    put32(p + 4, static_cast<uint32_t>(v));
}

inline uint16_t get16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Without the cast, the upper half would promote to signed int and could overflow when shifted.
inline uint32_t get32(const unsigned char *p) {
    return static_cast<uint32_t>(get16(p)) << 16 | get16(p + 2);
}

// Widening must come first, since shifting a 32-bit value by 32 is undefined.
inline uint64_t get64(const unsigned char *p) {
    return static_cast<uint64_t>(get32(p)) << 32 | get32(p + 4);
}

// Masking drops each argument's upper four bits: 0x1A and 0x05 give 0xA5.
inline unsigned char nibbles(uint8_t high, uint8_t low) {
    return static_cast<unsigned char>((high & 0x0F) << 4 | (low & 0x0F));
}

}  // namespace ecpri::wire
