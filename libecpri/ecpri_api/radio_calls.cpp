// Radio control calls: each hands the node's transceiver and its arguments to one driver
// operation, with the interface's units (LO in kHz here, Hz in the driver).
#include <cstdio>
#include <optional>

#include "radio_phy.h"

namespace {

using ecpri_radio::on_phy;
using ecpri_radio::phy_of;

// The product is formed in 64 bits: 6000000 kHz is 6000000000 Hz, which no longer fits in 32.
constexpr uint64_t kHzPerKhz = 1000;

// The driver's hertz for an LO in kilohertz; nothing when they do not fit 64 bits, a value
// beyond every LO range.
std::optional<uint64_t> lo_hz(uint64_t khz) {
    uint64_t hz = 0;
    if (__builtin_mul_overflow(khz, kHzPerKhz, &hz)) {
        return std::nullopt;
    }
    return hz;
}

// LO setters: an LO out of range is refused (the driver's -22), so one whose hertz overflow
// is refused here without reaching the driver.
using LoSetter = int32_t (*)(ad9361_rf_phy *, uint64_t);
void set_lo_khz(block_node_st *node, const char *call, LoSetter op, uint64_t khz) {
    ad9361_rf_phy *phy = phy_of(node, call);
    const std::optional<uint64_t> hz = lo_hz(khz);
    if (phy != nullptr && hz) {
        op(phy, *hz);
    }
}

// LO getters store kHz rounded down; nothing when the read failed.
using LoGetter = int32_t (*)(ad9361_rf_phy *, uint64_t *);
// Reads into a local first, so that *khz changes only when the operation returned 0. The division
// drops the remainder: 2399999999 Hz is stored as 2399999 kHz.
void get_lo_khz(block_node_st *node, const char *call, LoGetter op, uint64_t *khz) {
    uint64_t hz = 0;
    if (on_phy(node, call, op, &hz) == 0) {
        *khz = hz / kHzPerKhz;
    }
}

// Chooses in set_rate the driver calls, the message texts and the channel field that takes the
// rate.
enum class Direction { Tx, Rx };

// Sets the rate, reads it back and gives it to every channel as its tick rate.
uint32_t set_rate(block_node_st *node, Direction d, uint32_t rate) {
    const bool tx = d == Direction::Tx;
    const char *call = tx ? "set_tx_samp_freq" : "set_rx_samp_freq";
    ad9361_rf_phy *phy = phy_of(node, call);
    if (phy == nullptr) {
        // 0 stands for no known rate, both here and after a failed read-back; the channels' tick
        // rates are then left alone.
        return 0;
    }
    const int32_t ret =
        tx ? ad9361_set_tx_sampling_freq(phy, rate) : ad9361_set_rx_sampling_freq(phy, rate);
    // A failed set is reported but does not end the call: the read-back below still finds the rate
    // in force, and the channels follow that one.
    if (ret != 0) {
        printf(tx ? "%s : AD936x set_tx_samp_freq error\n" : "%s : AD936x set_rx_samp_freq error\n",
               call);
    }
    // The channels and the caller get the rate the driver reports, which may differ from the one
    // asked for.
    uint32_t back = 0;
    const int32_t read =
        tx ? ad9361_get_tx_sampling_freq(phy, &back) : ad9361_get_rx_sampling_freq(phy, &back);
    if (read != 0) {
        return 0;  // no rate known: the channels keep theirs
    }
    // The channels share the node's one transceiver, so they take the same rate. The second bound
    // keeps the index within ECPRI_MAX_CHANNELS if n_channels is larger.
    for (uint32_t i = 0; i < node->n_channels && i < ECPRI_MAX_CHANNELS; ++i) {
        channel_st &ch = node->channel[i];
        (tx ? ch.tx_channel.tick_rate : ch.rx_channel.tick_rate) = back;
        // Has to follow the assignment, so that it finds the new tick rate in the channel and not
        // the old one.
        update_max_qunum(&ch);
    }
    return back;
}

// Translates the interface's numbers for the PRBS and tone setters: 1 injects at TX, 2 at RX. Any
// other number, 0 and negative ones included, disables the test. store_bist_mode is the reverse
// mapping for the getters.
ad9361_bist_mode bist_mode_of(int32_t mode) {
    switch (mode) {
        case 1:
            return BIST_INJ_TX;
        case 2:
            return BIST_INJ_RX;
        default:
            return BIST_DISABLE;
    }
}

// The driver's mode as the interface numbers it; other values leave *mode alone.
void store_bist_mode(ad9361_bist_mode from_driver, int32_t *mode) {
    // There is no default on purpose of the rule above: kNotRead matches no case, so *mode keeps
    // what the caller put there.
    switch (from_driver) {
        case BIST_DISABLE:
            *mode = 0;
            break;
        case BIST_INJ_TX:
            *mode = 1;
            break;
        case BIST_INJ_RX:
            *mode = 2;
            break;
    }
}

// Marks a getter's driver value as not read, so that a failed read stores nothing.
constexpr auto kNotRead = static_cast<ad9361_bist_mode>(0x7F);

}  // namespace

extern "C" {

void get_tx_lo_freq(block_node_st *n, uint64_t *khz) {
    get_lo_khz(n, "get_tx_lo_freq", ad9361_get_tx_lo_freq, khz);
}
void set_tx_lo_freq(block_node_st *n, uint64_t khz) {
    set_lo_khz(n, "set_tx_lo_freq", ad9361_set_tx_lo_freq, khz);
}
void get_rx_lo_freq(block_node_st *n, uint64_t *khz) {
    get_lo_khz(n, "get_rx_lo_freq", ad9361_get_rx_lo_freq, khz);
}
void set_rx_lo_freq(block_node_st *n, uint64_t khz) {
    set_lo_khz(n, "set_rx_lo_freq", ad9361_set_rx_lo_freq, khz);
}

// Sample rates are in Hz on both sides, so the caller's pointer goes to the driver operation
// without the local copy that the LO getters need.
void get_tx_samp_freq(block_node_st *n, uint32_t *hz) {
    on_phy(n, "get_tx_samp_freq", ad9361_get_tx_sampling_freq, hz);
}
// Returns the rate read back from the driver, not the argument, or 0 when no rate is known. Only
// the TX tick rates of the channels change.
uint32_t set_tx_samp_freq(block_node_st *n, uint32_t hz) {
    return set_rate(n, Direction::Tx, hz);
}
void get_rx_samp_freq(block_node_st *n, uint32_t *hz) {
    on_phy(n, "get_rx_samp_freq", ad9361_get_rx_sampling_freq, hz);
}
// Works as the TX call does, but changes only the RX tick rates, so the two directions have to be
// set separately.
uint32_t set_rx_samp_freq(block_node_st *n, uint32_t hz) {
    return set_rate(n, Direction::Rx, hz);
}

void get_tx_rf_bandwidth(block_node_st *n, uint32_t *hz) {
    on_phy(n, "get_tx_rf_bandwidth", ad9361_get_tx_rf_bandwidth, hz);
}
// Changes no channel field, unlike the sample-rate setters: the bandwidth stays a matter of the
// transceiver.
void set_tx_rf_bandwidth(block_node_st *n, uint32_t hz) {
    on_phy(n, "set_tx_rf_bandwidth", ad9361_set_tx_rf_bandwidth, hz);
}
void get_rx_rf_bandwidth(block_node_st *n, uint32_t *hz) {
    on_phy(n, "get_rx_rf_bandwidth", ad9361_get_rx_rf_bandwidth, hz);
}
void set_rx_rf_bandwidth(block_node_st *n, uint32_t hz) {
    on_phy(n, "set_rx_rf_bandwidth", ad9361_set_rx_rf_bandwidth, hz);
}

// The driver counts the paths from 0, so TX1 is index 0 and TX2 index 1. The value is in
// thousandths of a dB: 10250 means 10.25 dB.
void get_tx1_attenuation(block_node_st *n, uint32_t *mdb) {
    on_phy(n, "get_tx1_attenuation", ad9361_get_tx_attenuation, uint8_t{0}, mdb);
}
void set_tx1_attenuation(block_node_st *n, uint32_t mdb) {
    on_phy(n, "set_tx1_attenuation", ad9361_set_tx_attenuation, uint8_t{0}, mdb);
}
void get_tx2_attenuation(block_node_st *n, uint32_t *mdb) {
    on_phy(n, "get_tx2_attenuation", ad9361_get_tx_attenuation, uint8_t{1}, mdb);
}
void set_tx2_attenuation(block_node_st *n, uint32_t mdb) {
    on_phy(n, "set_tx2_attenuation", ad9361_set_tx_attenuation, uint8_t{1}, mdb);
}

void get_tx_fir_en(block_node_st *n, uint8_t *en) {
    on_phy(n, "get_tx_fir_en", ad9361_get_tx_fir_en_dis, en);
}
// The flag is handed on unchanged. The filter coefficients themselves are loaded by
// ad9361_api_init.
void set_tx_fir_en(block_node_st *n, uint8_t en) {
    on_phy(n, "set_tx_fir_en", ad9361_set_tx_fir_en_dis, en);
}
void get_rx_fir_en(block_node_st *n, uint8_t *en) {
    on_phy(n, "get_rx_fir_en", ad9361_get_rx_fir_en_dis, en);
}
void set_rx_fir_en(block_node_st *n, uint8_t en) {
    on_phy(n, "set_rx_fir_en", ad9361_set_rx_fir_en_dis, en);
}

void get_rx1_gc_mode(block_node_st *n, uint8_t *mode) {
    on_phy(n, "get_rx1_gc_mode", ad9361_get_rx_gain_control_mode, uint8_t{0}, mode);
}
// The mode number reaches the driver without translation, so callers must use the driver's own
// numbering. RX1 is index 0 and RX2 index 1, as on the TX side.
void set_rx1_gc_mode(block_node_st *n, uint8_t mode) {
    on_phy(n, "set_rx1_gc_mode", ad9361_set_rx_gain_control_mode, uint8_t{0}, mode);
}
void get_rx2_gc_mode(block_node_st *n, uint8_t *mode) {
    on_phy(n, "get_rx2_gc_mode", ad9361_get_rx_gain_control_mode, uint8_t{1}, mode);
}
void set_rx2_gc_mode(block_node_st *n, uint8_t mode) {
    on_phy(n, "set_rx2_gc_mode", ad9361_set_rx_gain_control_mode, uint8_t{1}, mode);
}

void get_rx1_rf_gain(block_node_st *n, int32_t *db) {
    on_phy(n, "get_rx1_rf_gain", ad9361_get_rx_rf_gain, uint8_t{0}, db);
}
// The gain is signed and in whole dB, unlike the attenuation with its thousandths.
// apply_start_values sets the gain mode of the same path first.
void set_rx1_rf_gain(block_node_st *n, int32_t db) {
    on_phy(n, "set_rx1_rf_gain", ad9361_set_rx_rf_gain, uint8_t{0}, db);
}
void get_rx2_rf_gain(block_node_st *n, int32_t *db) {
    on_phy(n, "get_rx2_rf_gain", ad9361_get_rx_rf_gain, uint8_t{1}, db);
}
void set_rx2_rf_gain(block_node_st *n, int32_t db) {
    on_phy(n, "set_rx2_rf_gain", ad9361_set_rx_rf_gain, uint8_t{1}, db);
}

// The loopback mode is passed on as it is; bist_mode_of applies to the PRBS and tone modes only.
void radio_set_bist_loopback(block_node_st *n, int32_t mode) {
    on_phy(n, "radio_set_bist_loopback", ad9361_bist_loopback, mode);
}
void radio_get_bist_loopback(block_node_st *n, int32_t *mode) {
    // Without a transceiver phy_of prints the message and *mode stays as it was.
    if (ad9361_rf_phy *phy = phy_of(n, "radio_get_bist_loopback")) {
        ad9361_get_bist_loopback(phy, mode);
    }
}
void radio_set_bist_prbs(block_node_st *n, int32_t mode, uint32_t mask) {
    on_phy(n, "radio_set_bist_prbs", ad9361_bist_prbs, bist_mode_of(mode), mask);
}
void radio_get_bist_prbs(block_node_st *n, int32_t *mode) {
    if (ad9361_rf_phy *phy = phy_of(n, "radio_get_bist_prbs")) {
        // Preset so that a driver call that stores nothing can be told from a real mode;
        // store_bist_mode then leaves *mode alone.
        ad9361_bist_mode m = kNotRead;
        ad9361_get_bist_prbs(phy, &m);
        store_bist_mode(m, mode);
    }
}
// Only the mode is translated; frequency, level and mask go to the driver unchanged. A mode other
// than 1 or 2 therefore switches the tone off, whatever the other arguments say.
void radio_set_bist_tone(block_node_st *n, int32_t mode, uint32_t freq_hz, uint32_t level_db,
                         uint32_t mask) {
    on_phy(n, "radio_set_bist_tone", ad9361_bist_tone, bist_mode_of(mode), freq_hz, level_db, mask);
}
void radio_get_bist_tone(block_node_st *n, int32_t *mode, uint32_t *freq_hz, uint32_t *level_db,
                         uint32_t *mask) {
    if (ad9361_rf_phy *phy = phy_of(n, "radio_get_bist_tone")) {
        ad9361_bist_mode m = kNotRead;
        // The driver writes frequency, level and mask straight to the caller's variables; only the
        // mode takes the way through a local, because its numbering has to be translated.
        ad9361_get_bist_tone(phy, &m, freq_hz, level_db, mask);
        store_bist_mode(m, mode);
    }
}

// 0xFF means that there is no transceiver, so callers must test for it before they read the result
// as a state.
uint8_t radio_ensm_get_state(block_node_st *n) {
    ad9361_rf_phy *phy = phy_of(n, "radio_ensm_get_state");
    return phy == nullptr ? 0xFF : ad9361_ensm_get_state(phy);
}

// This call and those after it return the result of on_phy, so the caller can see a failure that
// the void setters above do not pass on.
int32_t radio_set_rx_rfdc_track_en_dis(block_node_st *n, uint8_t en) {
    return on_phy(n, "radio_set_rx_rfdc_track_en_dis", ad9361_set_rx_rfdc_track_en_dis, en);
}
int32_t radio_get_rx_rfdc_track_en_dis(block_node_st *n, uint8_t *en) {
    return on_phy(n, "radio_get_rx_rfdc_track_en_dis", ad9361_get_rx_rfdc_track_en_dis, en);
}
int32_t radio_set_rx_bbdc_track_en_dis(block_node_st *n, uint8_t en) {
    return on_phy(n, "radio_set_rx_bbdc_track_en_dis", ad9361_set_rx_bbdc_track_en_dis, en);
}
int32_t radio_get_rx_bbdc_track_en_dis(block_node_st *n, uint8_t *en) {
    return on_phy(n, "radio_get_rx_bbdc_track_en_dis", ad9361_get_rx_bbdc_track_en_dis, en);
}
int32_t radio_set_rx_quad_track_en_dis(block_node_st *n, uint8_t en) {
    return on_phy(n, "radio_set_rx_quad_track_en_dis", ad9361_set_rx_quad_track_en_dis, en);
}
int32_t radio_get_rx_quad_track_en_dis(block_node_st *n, uint8_t *en) {
    return on_phy(n, "radio_get_rx_quad_track_en_dis", ad9361_get_rx_quad_track_en_dis, en);
}
int32_t radio_set_rx_rf_port_input(block_node_st *n, uint32_t mode) {
    return on_phy(n, "radio_set_rx_rf_port_input", ad9361_set_rx_rf_port_input, mode);
}
int32_t radio_get_rx_rf_port_input(block_node_st *n, uint32_t *mode) {
    return on_phy(n, "radio_get_rx_rf_port_input", ad9361_get_rx_rf_port_input, mode);
}
int32_t radio_set_tx_auto_cal_en_dis(block_node_st *n, uint8_t en) {
    return on_phy(n, "radio_set_tx_auto_cal_en_dis", ad9361_set_tx_auto_cal_en_dis, en);
}
int32_t radio_get_tx_auto_cal_en_dis(block_node_st *n, uint8_t *en) {
    return on_phy(n, "radio_get_tx_auto_cal_en_dis", ad9361_get_tx_auto_cal_en_dis, en);
}
// Both arguments go to the driver as they are, so cal must be one of the driver's own calibration
// numbers.
int32_t radio_do_calib(block_node_st *n, uint32_t cal, int32_t arg) {
    return on_phy(n, "radio_do_calib", ad9361_do_calib, cal, arg);
}
int32_t radio_do_dcxo_tune_coarse(block_node_st *n, uint32_t coarse) {
    return on_phy(n, "radio_do_dcxo_tune_coarse", ad9361_do_dcxo_tune_coarse, coarse);
}
int32_t radio_do_dcxo_tune_fine(block_node_st *n, uint32_t fine) {
    return on_phy(n, "radio_do_dcxo_tune_fine", ad9361_do_dcxo_tune_fine, fine);
}
// Stores thousandths of a degree Celsius; bring_up_ad9361 divides by 1000 for its printout.
int32_t radio_get_temperature(block_node_st *n, int32_t *temp_mdeg) {
    return on_phy(n, "radio_get_temperature", ad9361_get_temperature, temp_mdeg);
}

}  // extern "C"
