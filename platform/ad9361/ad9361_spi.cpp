// Register traffic of the driver: one SPI transfer per access, the command word first.
#include <cstdio>
#include <cstdlib>

#include "ad9361_access.h"
#include "ad9361_regs.h"

namespace ad9361_access {

namespace {

using namespace ad9361_map;

// The count must be 1 to 6, since it is stored minus 1. Writing 5 bytes at 0x010 gives 0x8000 |
// 0x4000 | 0x010 = 0xC010, sent as C0, 10.
void put_command(uint8_t *out, bool write, uint32_t reg, size_t count) {
    const uint16_t cmd = static_cast<uint16_t>((write ? kCmdWrite : 0) |
                                               ((count - 1) << kCmdCountShift) | (reg & kAddrMask));
    out[0] = static_cast<uint8_t>(cmd >> 8);
    out[1] = static_cast<uint8_t>(cmd & 0xFF);
}

// The buffer has room for kMaxDataBytes data bytes, so n must not exceed 6; in_chunks keeps to
// that.
int32_t write_chunk(spi_device *spi, uint32_t reg, const uint8_t *data, size_t n) {
    uint8_t tx[2 + kMaxDataBytes];
    put_command(tx, true, reg, n);
    for (size_t i = 0; i < n; ++i) {
        tx[2 + i] = data[i];
    }
    const int32_t ret = spi_write_then_read(spi, tx, static_cast<uint32_t>(2 + n), nullptr, 0);
    if (ret < 0) {
        printf("Write Error %d\n", ret);
    }
    // Non-negative statuses become 0, because callers test for exactly 0 as success.
    return ret < 0 ? ret : 0;
}

int32_t read_chunk(spi_device *spi, uint32_t reg, uint8_t *data, size_t n) {
    uint8_t tx[2];
    put_command(tx, false, reg, n);
    const int32_t ret = spi_write_then_read(spi, tx, 2, data, static_cast<uint32_t>(n));
    if (ret < 0) {
        printf("Read Error %d\n", ret);
    }
    return ret < 0 ? ret : 0;
}

// Splits a long access: 14 bytes become 6, 6 and 2, at reg, reg + 6 and reg + 12. An error stops
// the loop, and chunks already written stay written. With n = 0 nothing is sent and the result is
// 0.
template <class Chunk, class Byte>
int32_t in_chunks(Chunk chunk, spi_device *spi, uint32_t reg, Byte *data, size_t n) {
    for (size_t done = 0; done < n;) {
        const size_t len = n - done < kMaxDataBytes ? n - done : kMaxDataBytes;
        const int32_t ret = chunk(spi, static_cast<uint32_t>(reg + done), data + done, len);
        if (ret < 0) {
            return ret;
        }
        done += len;
    }
    return 0;
}

}  // namespace

int32_t write_bytes(spi_device *spi, uint32_t reg, const uint8_t *data, size_t n) {
    return in_chunks(write_chunk, spi, reg, data, n);
}

int32_t read_bytes(spi_device *spi, uint32_t reg, uint8_t *data, size_t n) {
    return in_chunks(read_chunk, spi, reg, data, n);
}

// At most 8 bytes fit the buffer; bits of the value above n bytes are dropped.
int32_t write_value(spi_device *spi, uint32_t reg, uint64_t value, size_t n) {
    uint8_t bytes[8];
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return write_bytes(spi, reg, bytes, n);
}

// The output is assigned only after the whole read succeeded.
int32_t read_value(spi_device *spi, uint32_t reg, size_t n, uint64_t *value) {
    uint8_t bytes[8] = {};
    const int32_t ret = read_bytes(spi, reg, bytes, n);
    if (ret < 0) {
        return ret;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    *value = v;
    return 0;
}

namespace {

unsigned shift_of(uint8_t mask) {
    unsigned s = 0;
    // The test for 0 ends the loop for an empty mask; 0xF0 gives a shift of 4.
    while (mask != 0 && (mask & 1u) == 0) {
        mask >>= 1;
        ++s;
    }
    return s;
}

}  // namespace

// Two separate transfers, so another writer of the same register must not come between them. With
// 0x07 in the register, mask 0x02 and value 0 write back 0x05.
int32_t write_field(spi_device *spi, uint32_t reg, uint8_t mask, uint8_t value) {
    const int32_t old = ad9361_spi_read(spi, reg);
    if (old < 0) {
        return old;
    }
    const uint8_t v = static_cast<uint8_t>((old & ~mask) | ((value << shift_of(mask)) & mask));
    return ad9361_spi_write(spi, reg, v);
}

int32_t read_field(spi_device *spi, uint32_t reg, uint8_t mask) {
    const int32_t v = ad9361_spi_read(spi, reg);
    if (v < 0) {
        return v;
    }
    return (v & mask) >> shift_of(mask);
}

bool phy_present(const ad9361_rf_phy *phy, const char *operation) {
    if (phy == nullptr || phy->spi == nullptr) {
        printf("%s: no AD9361 state (not initialised)\n", operation);
        return false;
    }
    return true;
}

}  // namespace ad9361_access

extern "C" {

// One result carries both cases: 0 to 255 is the register, negative an error.
int32_t ad9361_spi_read(spi_device *spi, uint32_t reg) {
    uint8_t v = 0;
    const int32_t ret = ad9361_access::read_bytes(spi, reg, &v, 1);
    return ret < 0 ? ret : v;
}

int32_t ad9361_spi_write(spi_device *spi, uint32_t reg, uint32_t val) {
    const uint8_t v = static_cast<uint8_t>(val);
    return ad9361_access::write_bytes(spi, reg, &v, 1);
}

// Waits 1 ms on each call, even when calloc returned null. The caller releases the block with
// free.
void *zmalloc(uint32_t size) {
    void *p = calloc(1, size);
    mdelay(1);
    return p;
}

}  // extern "C"
