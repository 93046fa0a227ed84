// Flash write ranges at the end of the 24-bit flash, with the result each must give, for the
// flash write tests of both paths (PCIe and Etherbone).
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace ecpri_test {

struct FlashRange {
    const char *name;
    uint32_t base;
    uint32_t size;
    int rc;  // 0: written; -22: refused before anything is sent
};

inline const std::vector<FlashRange> &flash_end_ranges() {
    static const std::vector<FlashRange> ranges = {
        {"EndsAtTheLastByte", 0xFFFF00, 256, 0},
        {"RunsOnePagePastTheEnd", 0xFFFF00, 512, -22},
        {"WholeFlashAndOneByte", 0, 0x1000001, -22},
        {"StartsPastTheEnd", 0x1000000, 1, -22},
        {"EndWrapsTheAddressWord", 0xFFFFFF00, 0x200, -22},
    };
    return ranges;
}

inline void PrintTo(const FlashRange &r, std::ostream *os) {
    *os << r.name;
}

}  // namespace ecpri_test
