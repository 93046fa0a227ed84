// FIR tables: checked, kept in the state and written to the tap registers.
#include "ad9361_access.h"
#include "ad9361_regs.h"

namespace {

using namespace ad9361_map;
using namespace ad9361_access;

// Shifts the signed gain into an unsigned register byte: the accepted gains from -12 to 6 dB
// become 0 to 18.
constexpr int kGainBias = 12;

struct FirTable {
    uint32_t mask;
    int32_t gain;
    uint32_t rate;
    const int16_t *taps;
    uint8_t count;
};

bool rate_ok(uint32_t rate) {
    return rate == 1 || rate == 2 || rate == 4;
}

// Multiples of 16 let load store the count divided by 16 without loss, and the limit of 128
// matches its 256-byte buffer.
bool count_ok(uint8_t count) {
    return count >= 16 && count <= 128 && count % 16 == 0;
}

int32_t load(ad9361_rf_phy *phy, const FirTable &t, uint32_t config_reg, uint32_t taps_reg) {
    // Rate and length share the third byte: rate 2 with 64 taps gives (2 << 4) | 4 = 0x24. The
    // largest length code, 8, stays inside the low nibble.
    const uint8_t config[3] = {static_cast<uint8_t>(t.mask),
                               static_cast<uint8_t>(t.gain + kGainBias),
                               static_cast<uint8_t>((t.rate << 4) | (t.count / 16))};
    int32_t ret = write_bytes(phy->spi, config_reg, config, sizeof config);
    if (ret < 0) {
        return ret;
    }
    uint8_t bytes[2 * 128];
    for (unsigned k = 0; k < t.count; ++k) {
        // Negative taps go out in two's complement, low byte first: -2 becomes 0xFFFE and is sent
        // as FE, FF.
        const auto v = static_cast<uint16_t>(t.taps[k]);
        bytes[2 * k] = static_cast<uint8_t>(v);
        bytes[2 * k + 1] = static_cast<uint8_t>(v >> 8);
    }
    return write_bytes(phy->spi, taps_reg, bytes, 2u * t.count);
}

}  // namespace

extern "C" {

int32_t ad9361_set_tx_fir_config(ad9361_rf_phy *phy, AD9361_TXFIRConfig cfg) {
    if (!phy_present(phy, "set_tx_fir_config")) {
        return kEnodev;
    }
    if (cfg.tx < 1 || cfg.tx > 3 || (cfg.tx_gain != 0 && cfg.tx_gain != -6) ||
        !rate_ok(cfg.tx_int) || !count_ok(cfg.tx_coef_size)) {
        return kEinval;
    }
    const int32_t ret = load(phy, {cfg.tx, cfg.tx_gain, cfg.tx_int, cfg.tx_coef, cfg.tx_coef_size},
                             kTxFirConfig, kTxFirTaps);
    // The copy is replaced only when both writes succeeded. A failed load keeps the previous copy,
    // although some registers may already hold new values.
    if (ret == 0) {
        phy->tx_fir = cfg;
    }
    return ret;
}

int32_t ad9361_set_rx_fir_config(ad9361_rf_phy *phy, AD9361_RXFIRConfig cfg) {
    if (!phy_present(phy, "set_rx_fir_config")) {
        return kEnodev;
    }
    const bool gain_ok =
        cfg.rx_gain == -12 || cfg.rx_gain == -6 || cfg.rx_gain == 0 || cfg.rx_gain == 6;
    if (cfg.rx < 1 || cfg.rx > 3 || !gain_ok || !rate_ok(cfg.rx_dec) ||
        !count_ok(cfg.rx_coef_size)) {
        return kEinval;
    }
    const int32_t ret = load(phy, {cfg.rx, cfg.rx_gain, cfg.rx_dec, cfg.rx_coef, cfg.rx_coef_size},
                             kRxFirConfig, kRxFirTaps);
    if (ret == 0) {
        phy->rx_fir = cfg;
    }
    return ret;
}

}  // extern "C"
