// Setters and getters of the transceiver's settings: range checks, then one register value;
// every getter reads the register back over SPI.
#include "ad9361_access.h"
#include "ad9361_regs.h"

namespace {

using namespace ad9361_map;
using namespace ad9361_access;

// One setting kept as an unsigned value of `bytes` bytes at `reg`, accepted in [min, max].
struct Scalar {
    // Passed to phy_present, which prints it when there is no state to work on.
    const char *name;
    uint32_t reg;
    // Also the number of consecutive registers the value occupies; it must be wide enough for max.
    size_t bytes;
    uint64_t min;
    uint64_t max;
};

constexpr uint64_t kLoMin = 70000000ull;
// This limit is above 4294967295, the largest 32-bit value, which is why the LO registers take
// five bytes and the LO functions take uint64_t.
constexpr uint64_t kLoMax = 6000000000ull;
constexpr Scalar kRxLoReg{"rx_lo_freq", kRxLo, kLoBytes, kLoMin, kLoMax};
constexpr Scalar kTxLoReg{"tx_lo_freq", kTxLo, kLoBytes, kLoMin, kLoMax};
constexpr Scalar kRxRateReg{"rx_sampling_freq", kRxRate, 4, 520834, 61440000};
constexpr Scalar kTxRateReg{"tx_sampling_freq", kTxRate, 4, 520834, 61440000};
constexpr Scalar kRxBwReg{"rx_rf_bandwidth", kRxBandwidth, 4, 200000, 56000000};
constexpr Scalar kTxBwReg{"tx_rf_bandwidth", kTxBandwidth, 4, 200000, 56000000};
constexpr Scalar kRxPortReg{"rx_rf_port_input", kRxPort, 1, 0, 8};
constexpr Scalar kCoarseReg{"dcxo_tune_coarse", kDcxoCoarse, 1, 0, 63};
constexpr Scalar kFineReg{"dcxo_tune_fine", kDcxoFine, 2, 0, 8191};

// The state is checked before the range, and a rejected value causes no SPI traffic. An RX LO of
// 2400000000 Hz is 0x8F0D1800 and goes to 0x010 onwards as 00 18 0D 8F 00.
int32_t set_scalar(ad9361_rf_phy *phy, const Scalar &s, uint64_t value) {
    if (!phy_present(phy, s.name)) {
        return kEnodev;
    }
    if (value < s.min || value > s.max) {
        return kEinval;
    }
    return write_value(phy->spi, s.reg, value, s.bytes);
}

// T must be able to hold s.bytes bytes, since the cast drops anything wider: the LO getters use
// uint64_t, the others uint32_t. The output is written only after a successful read, so on an
// error the caller's variable keeps its old value.
template <class T>
int32_t get_scalar(ad9361_rf_phy *phy, const Scalar &s, T *out) {
    if (!phy_present(phy, s.name)) {
        return kEnodev;
    }
    uint64_t v = 0;
    const int32_t ret = read_value(phy->spi, s.reg, s.bytes, &v);
    if (ret == 0) {
        *out = static_cast<T>(v);
    }
    return ret;
}

// One on/off switch: a bit of a register.
int32_t set_switch(ad9361_rf_phy *phy, const char *name, uint32_t reg, uint8_t bit,
                   uint8_t en_dis) {
    if (!phy_present(phy, name)) {
        return kEnodev;
    }
    // Only 0 and 1 are accepted; another non-zero value is an error and does not count as "on".
    if (en_dis > 1) {
        return kEinval;
    }
    // The other bits of the register must survive, because the two FIR enables share 0x050 and the
    // four tracking switches share 0x051.
    return write_field(phy->spi, reg, bit, en_dis);
}

int32_t get_switch(ad9361_rf_phy *phy, const char *name, uint32_t reg, uint8_t bit,
                   uint8_t *en_dis) {
    if (!phy_present(phy, name)) {
        return kEnodev;
    }
    // The field is shifted down to bit 0, so a one-bit mask yields 0 or 1 whatever its position; a
    // negative value is the read error.
    const int32_t v = read_field(phy->spi, reg, bit);
    if (v < 0) {
        return v;
    }
    *en_dis = static_cast<uint8_t>(v);
    return 0;
}

// Channels count from 0: 0 is RX1 or TX1 and 1 is RX2 or TX2. The check keeps the address sums
// below from reaching a neighbouring setting.
bool channel_ok(uint8_t ch) {
    return ch <= 1;
}

}  // namespace

extern "C" {

int32_t ad9361_set_tx_lo_freq(ad9361_rf_phy *phy, uint64_t hz) {
    return set_scalar(phy, kTxLoReg, hz);
}
int32_t ad9361_get_tx_lo_freq(ad9361_rf_phy *phy, uint64_t *hz) {
    return get_scalar(phy, kTxLoReg, hz);
}
int32_t ad9361_set_rx_lo_freq(ad9361_rf_phy *phy, uint64_t hz) {
    return set_scalar(phy, kRxLoReg, hz);
}
int32_t ad9361_get_rx_lo_freq(ad9361_rf_phy *phy, uint64_t *hz) {
    return get_scalar(phy, kRxLoReg, hz);
}
int32_t ad9361_set_tx_sampling_freq(ad9361_rf_phy *phy, uint32_t hz) {
    return set_scalar(phy, kTxRateReg, hz);
}
int32_t ad9361_get_tx_sampling_freq(ad9361_rf_phy *phy, uint32_t *hz) {
    return get_scalar(phy, kTxRateReg, hz);
}
int32_t ad9361_set_rx_sampling_freq(ad9361_rf_phy *phy, uint32_t hz) {
    return set_scalar(phy, kRxRateReg, hz);
}
int32_t ad9361_get_rx_sampling_freq(ad9361_rf_phy *phy, uint32_t *hz) {
    return get_scalar(phy, kRxRateReg, hz);
}
int32_t ad9361_set_tx_rf_bandwidth(ad9361_rf_phy *phy, uint32_t hz) {
    return set_scalar(phy, kTxBwReg, hz);
}
int32_t ad9361_get_tx_rf_bandwidth(ad9361_rf_phy *phy, uint32_t *hz) {
    return get_scalar(phy, kTxBwReg, hz);
}
int32_t ad9361_set_rx_rf_bandwidth(ad9361_rf_phy *phy, uint32_t hz) {
    return set_scalar(phy, kRxBwReg, hz);
}
int32_t ad9361_get_rx_rf_bandwidth(ad9361_rf_phy *phy, uint32_t *hz) {
    return get_scalar(phy, kRxBwReg, hz);
}
int32_t ad9361_set_rx_rf_port_input(ad9361_rf_phy *phy, uint32_t mode) {
    return set_scalar(phy, kRxPortReg, mode);
}
int32_t ad9361_get_rx_rf_port_input(ad9361_rf_phy *phy, uint32_t *mode) {
    return get_scalar(phy, kRxPortReg, mode);
}
int32_t ad9361_do_dcxo_tune_coarse(ad9361_rf_phy *phy, uint32_t coarse) {
    return set_scalar(phy, kCoarseReg, coarse);
}
// The upper limit 8191 is 0x1FFF, so the value needs two registers: FF in 0x061 and 1F in 0x062.
int32_t ad9361_do_dcxo_tune_fine(ad9361_rf_phy *phy, uint32_t fine) {
    return set_scalar(phy, kFineReg, fine);
}

// The division rounds down to whole steps: 10100 mdB is stored as 40 and reads back as 10000. The
// limit of 89750 gives 359 steps, more than one byte can hold, hence two registers per channel and
// the address step of 2.
int32_t ad9361_set_tx_attenuation(ad9361_rf_phy *phy, uint8_t ch, uint32_t mdb) {
    if (!phy_present(phy, "tx_attenuation")) {
        return kEnodev;
    }
    if (!channel_ok(ch) || mdb > 89750) {
        return kEinval;
    }
    return write_value(phy->spi, kTxAttenuation + 2u * ch, mdb / kAttenuationStepMdb, 2);
}

// Returns the stored steps times 250, so the result can be up to 249 mdB below the value that was
// set.
int32_t ad9361_get_tx_attenuation(ad9361_rf_phy *phy, uint8_t ch, uint32_t *mdb) {
    if (!phy_present(phy, "tx_attenuation")) {
        return kEnodev;
    }
    if (!channel_ok(ch)) {
        return kEinval;
    }
    uint64_t steps = 0;
    const int32_t ret = read_value(phy->spi, kTxAttenuation + 2u * ch, 2, &steps);
    if (ret == 0) {
        *mdb = static_cast<uint32_t>(steps) * kAttenuationStepMdb;
    }
    return ret;
}

// RF_GAIN_HYBRID_AGC is the highest mode accepted. Each channel has a single register, so the
// channel number is added to the address as it is.
int32_t ad9361_set_rx_gain_control_mode(ad9361_rf_phy *phy, uint8_t ch, uint8_t gc_mode) {
    if (!phy_present(phy, "rx_gain_control_mode")) {
        return kEnodev;
    }
    if (!channel_ok(ch) || gc_mode > RF_GAIN_HYBRID_AGC) {
        return kEinval;
    }
    return ad9361_spi_write(phy->spi, kGcMode + ch, gc_mode);
}

int32_t ad9361_get_rx_gain_control_mode(ad9361_rf_phy *phy, uint8_t ch, uint8_t *gc_mode) {
    if (!phy_present(phy, "rx_gain_control_mode")) {
        return kEnodev;
    }
    if (!channel_ok(ch)) {
        return kEinval;
    }
    const int32_t v = ad9361_spi_read(phy->spi, kGcMode + ch);
    if (v < 0) {
        return v;
    }
    *gc_mode = static_cast<uint8_t>(v);
    return 0;
}

// The bias makes the lowest accepted gain, -3 dB, fit an unsigned register as 0; the highest, 85
// dB, is stored as 88.
int32_t ad9361_set_rx_rf_gain(ad9361_rf_phy *phy, uint8_t ch, int32_t gain_db) {
    if (!phy_present(phy, "rx_rf_gain")) {
        return kEnodev;
    }
    if (!channel_ok(ch) || gain_db < -kRxGainBias || gain_db > 85) {
        return kEinval;
    }
    return ad9361_spi_write(phy->spi, kRxGain + ch, static_cast<uint32_t>(gain_db + kRxGainBias));
}

// The error test must come before the bias is removed: a register value of 0 is a valid -3 dB,
// while a negative v is an SPI failure.
int32_t ad9361_get_rx_rf_gain(ad9361_rf_phy *phy, uint8_t ch, int32_t *gain_db) {
    if (!phy_present(phy, "rx_rf_gain")) {
        return kEnodev;
    }
    if (!channel_ok(ch)) {
        return kEinval;
    }
    const int32_t v = ad9361_spi_read(phy->spi, kRxGain + ch);
    if (v < 0) {
        return v;
    }
    *gain_db = v - kRxGainBias;
    return 0;
}

// Changes only the enable bit. The taps and their configuration are loaded separately through
// ad9361_set_tx_fir_config, and this function does not check that this was done.
int32_t ad9361_set_tx_fir_en_dis(ad9361_rf_phy *phy, uint8_t en_dis) {
    return set_switch(phy, "tx_fir_en_dis", kFirEnable, kFirTxBit, en_dis);
}
int32_t ad9361_get_tx_fir_en_dis(ad9361_rf_phy *phy, uint8_t *en_dis) {
    return get_switch(phy, "tx_fir_en_dis", kFirEnable, kFirTxBit, en_dis);
}
int32_t ad9361_set_rx_fir_en_dis(ad9361_rf_phy *phy, uint8_t en_dis) {
    return set_switch(phy, "rx_fir_en_dis", kFirEnable, kFirRxBit, en_dis);
}
int32_t ad9361_get_rx_fir_en_dis(ad9361_rf_phy *phy, uint8_t *en_dis) {
    return get_switch(phy, "rx_fir_en_dis", kFirEnable, kFirRxBit, en_dis);
}
// Initialisation sets this bit together with the BB DC and quadrature bits; the switch then
// changes it alone.
int32_t ad9361_set_rx_rfdc_track_en_dis(ad9361_rf_phy *phy, uint8_t en_dis) {
    return set_switch(phy, "rx_rfdc_track", kTracking, kTrackRfdc, en_dis);
}
int32_t ad9361_get_rx_rfdc_track_en_dis(ad9361_rf_phy *phy, uint8_t *en_dis) {
    return get_switch(phy, "rx_rfdc_track", kTracking, kTrackRfdc, en_dis);
}
int32_t ad9361_set_rx_bbdc_track_en_dis(ad9361_rf_phy *phy, uint8_t en_dis) {
    return set_switch(phy, "rx_bbdc_track", kTracking, kTrackBbdc, en_dis);
}
int32_t ad9361_get_rx_bbdc_track_en_dis(ad9361_rf_phy *phy, uint8_t *en_dis) {
    return get_switch(phy, "rx_bbdc_track", kTracking, kTrackBbdc, en_dis);
}
int32_t ad9361_set_rx_quad_track_en_dis(ad9361_rf_phy *phy, uint8_t en_dis) {
    return set_switch(phy, "rx_quad_track", kTracking, kTrackQuad, en_dis);
}
int32_t ad9361_get_rx_quad_track_en_dis(ad9361_rf_phy *phy, uint8_t *en_dis) {
    return get_switch(phy, "rx_quad_track", kTracking, kTrackQuad, en_dis);
}
// Shares the tracking register with the three RX switches. Initialisation writes 0x07 there, so
// this bit stays 0 until it is set here.
int32_t ad9361_set_tx_auto_cal_en_dis(ad9361_rf_phy *phy, uint8_t en_dis) {
    return set_switch(phy, "tx_auto_cal", kTracking, kTxAutoCal, en_dis);
}
int32_t ad9361_get_tx_auto_cal_en_dis(ad9361_rf_phy *phy, uint8_t *en_dis) {
    return get_switch(phy, "tx_auto_cal", kTracking, kTxAutoCal, en_dis);
}

// The return type has no room for a negative status, so both a missing state and a failed read
// give 0xFF. The state is a low nibble, 0 to 15, and cannot be confused with it.
uint8_t ad9361_ensm_get_state(ad9361_rf_phy *phy) {
    if (!phy_present(phy, "ensm_get_state")) {
        return 0xFF;
    }
    const int32_t v = read_field(phy->spi, kEnsmState, 0x0F);
    return v < 0 ? 0xFF : static_cast<uint8_t>(v);
}

// Number and argument travel in one access, each as one byte, which is why the argument must lie
// in 0 to 255. Returning 0 means that the request was written; the function does not wait for the
// calibration or read a result.
int32_t ad9361_do_calib(ad9361_rf_phy *phy, uint32_t cal, int32_t arg) {
    if (!phy_present(phy, "do_calib")) {
        return kEnodev;
    }
    if (cal >= AD9361_CALIB_COUNT || arg < 0 || arg > 255) {
        return kEinval;
    }
    const uint8_t bytes[2] = {static_cast<uint8_t>(cal), static_cast<uint8_t>(arg)};
    return write_bytes(phy->spi, kCalibration, bytes, 2);
}

// Removes the bias and scales to thousandths of a degree: a register value of 153 gives (153 -
// 128) * 1000 = 25000. One byte covers -128000 to 127000. The temperature offset register is not
// applied here.
int32_t ad9361_get_temperature(ad9361_rf_phy *phy, int32_t *temp_mdeg) {
    if (!phy_present(phy, "get_temperature")) {
        return kEnodev;
    }
    const int32_t v = ad9361_spi_read(phy->spi, kTemperature);
    if (v < 0) {
        return v;
    }
    *temp_mdeg = (v - kTemperatureBias) * 1000;
    return 0;
}

}  // extern "C"
