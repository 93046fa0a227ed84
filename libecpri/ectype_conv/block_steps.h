// How every converter walks its block: whole wide steps first, then the whole narrow units
// left; a remainder smaller than one unit is neither read nor written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ectype {

using Bytes = unsigned char;

// Calls wide(pos) for every whole step of `Step` counted bytes, then narrow(pos) for every
// whole unit of `Unit` counted bytes after them; pos is the offset in counted bytes.
template <size_t Step, size_t Unit, class Wide, class Narrow>
inline void for_each_step(size_t bytes, Wide &&wide, Narrow &&narrow) {
    static_assert(Step % Unit == 0, "a wide step is a whole number of units");
    const size_t wide_end = bytes - bytes % Step;
#pragma GCC unroll 4
    for (size_t pos = 0; pos < wide_end; pos += Step) {
        wide(pos);
    }
    const size_t narrow_end = bytes - bytes % Unit;
    for (size_t pos = wide_end; pos < narrow_end; pos += Unit) {
        narrow(pos);
    }
}

// Only the value 1 asks for a byte swap.
inline bool swap_asked(uint8_t flag) {
    return flag == 1;
}

inline const Bytes *in_bytes(const void *p) {
    return static_cast<const Bytes *>(p);
}
inline Bytes *out_bytes(void *p) {
    return static_cast<Bytes *>(p);
}

}  // namespace ectype
