// Built-in self tests: loopback, PRBS and test tone.
#include "ad9361_access.h"
#include "ad9361_regs.h"

namespace {

using namespace ad9361_map;
using namespace ad9361_access;

constexpr uint32_t kMaxMask = 0xF;

// Mode goes in bits 0-1 and the channel mask in bits 4-7: mode 2 with mask 3 gives 0x32.
uint8_t mode_and_mask(uint32_t mode, uint32_t mask) {
    return static_cast<uint8_t>((mode & 0x3) | (mask << 4));
}

}  // namespace

extern "C" {

int32_t ad9361_bist_loopback(ad9361_rf_phy *phy, int32_t mode) {
    if (!phy_present(phy, "bist_loopback")) {
        return kEnodev;
    }
    // Checked before the cast to unsigned, so a negative mode never reaches the register.
    if (mode < 0 || mode > 2) {
        return kEinval;
    }
    // Writes the whole register without reading it first, so the bits above the mode become 0.
    return ad9361_spi_write(phy->spi, kBistLoopback, static_cast<uint32_t>(mode));
}

void ad9361_get_bist_loopback(ad9361_rf_phy *phy, int32_t *mode) {
    if (!phy_present(phy, "get_bist_loopback")) {
        return;
    }
    const int32_t v = ad9361_spi_read(phy->spi, kBistLoopback);
    // On a failed read *mode keeps its old value; with no status returned, a caller can detect
    // this only by presetting it.
    if (v >= 0) {
        *mode = v;
    }
}

int32_t ad9361_bist_prbs(ad9361_rf_phy *phy, enum ad9361_bist_mode mode, uint32_t mask) {
    if (!phy_present(phy, "bist_prbs")) {
        return kEnodev;
    }
    // A mask above 15 would lose its upper bits in the one-byte result of mode_and_mask.
    if (mode > BIST_INJ_RX || mask > kMaxMask) {
        return kEinval;
    }
    return ad9361_spi_write(phy->spi, kBistPrbs, mode_and_mask(mode, mask));
}

void ad9361_get_bist_prbs(ad9361_rf_phy *phy, enum ad9361_bist_mode *mode) {
    if (!phy_present(phy, "get_bist_prbs")) {
        return;
    }
    const int32_t v = ad9361_spi_read(phy->spi, kBistPrbs);
    // Only the mode is reported; the mask in the upper bits is dropped.
    if (v >= 0) {
        *mode = static_cast<ad9361_bist_mode>(v & 0x3);
    }
}

// Mode and mask, frequency and level lie next to each other: one six-byte access.
int32_t ad9361_bist_tone(ad9361_rf_phy *phy, enum ad9361_bist_mode mode, uint32_t freq_hz,
                         uint32_t level_db, uint32_t mask) {
    if (!phy_present(phy, "bist_tone")) {
        return kEnodev;
    }
    if (mode > BIST_INJ_RX || level_db > 255 || mask > kMaxMask) {
        return kEinval;
    }
    // The frequency goes out least significant byte first: 1,000,000 Hz (0x000F4240) becomes 0x40,
    // 0x42, 0x0F, 0x00 in bytes 1 to 4.
    const uint8_t bytes[6] = {
        mode_and_mask(mode, mask),           static_cast<uint8_t>(freq_hz),
        static_cast<uint8_t>(freq_hz >> 8),  static_cast<uint8_t>(freq_hz >> 16),
        static_cast<uint8_t>(freq_hz >> 24), static_cast<uint8_t>(level_db)};
    return write_bytes(phy->spi, kBistTone, bytes, sizeof bytes);
}

void ad9361_get_bist_tone(ad9361_rf_phy *phy, enum ad9361_bist_mode *mode, uint32_t *freq_hz,
                          uint32_t *level_db, uint32_t *mask) {
    if (!phy_present(phy, "get_bist_tone")) {
        return;
    }
    uint8_t b[6];
    // All six bytes are read before any output is set, so a failure leaves the four results
    // untouched rather than partly updated. The unpacking below mirrors ad9361_bist_tone: a first
    // byte of 0x32 gives mode 2 and mask 3.
    if (read_bytes(phy->spi, kBistTone, b, sizeof b) < 0) {
        return;
    }
    *mode = static_cast<ad9361_bist_mode>(b[0] & 0x3);
    *mask = b[0] >> 4;
    *freq_hz = b[1] | (uint32_t{b[2]} << 8) | (uint32_t{b[3]} << 16) | (uint32_t{b[4]} << 24);
    *level_db = b[5];
}

}  // extern "C"
