// Initialisation: state, chip reset, product id check, the parameters into the register map
// and a sync pulse.
#include <cstdio>
#include <cstdlib>

#include "ad9361_access.h"
#include "ad9361_regs.h"

namespace {

using namespace ad9361_map;
using namespace ad9361_access;

constexpr uint8_t kSpiRun = 0x00;
// The three bits combine to 0x07, which leaves TX auto calibration (0x08) off after
// initialisation.
constexpr uint8_t kTrackingOn = kTrackRfdc | kTrackBbdc | kTrackQuad;

// RESETB low for 1 ms, then high for 1 ms; without a usable line a soft reset over SPI.
int32_t reset_chip(ad9361_rf_phy *phy) {
    const adctrl_device dev = phy->spi->dev;
    const int32_t line = phy->param.gpio_resetb;
    // The sign is tested first because the line number is cast to unsigned below; a negative
    // number selects the SPI reset instead.
    if (line >= 0 && gpio_is_valid(dev, line)) {
        gpio_set_value(dev, static_cast<unsigned>(line), 0);
        mdelay(1);
        gpio_set_value(dev, static_cast<unsigned>(line), 1);
        mdelay(1);
        return 0;
    }
    const int32_t ret = ad9361_spi_write(phy->spi, kSpiConfig, kSoftReset);
    // The run value follows only if the reset write succeeded; otherwise its error is what the
    // caller sees.
    return ret < 0 ? ret : ad9361_spi_write(phy->spi, kSpiConfig, kSpiRun);
}

// The id is stored before it is judged. The mask drops the low three bits, so 0x0A passes just as
// 0x08 does, while a read error is returned unchanged.
int32_t check_product_id(ad9361_rf_phy *phy) {
    const int32_t id = ad9361_spi_read(phy->spi, kProductId);
    if (id < 0) {
        return id;
    }
    phy->product_id = static_cast<uint8_t>(id);
    if ((id & kProductIdMask) != kProductIdAd9361) {
        printf("Unsupported PRODUCT_ID 0x%X\n", static_cast<unsigned>(id));
        return kEnodev;
    }
    return 0;
}

uint8_t mode_bits(const AD9361_InitParam &p) {
    return static_cast<uint8_t>((p.two_rx_two_tx_mode_enable ? 0x1 : 0) |
                                (p.frequency_division_duplex_mode_enable ? 0x2 : 0) |
                                (p.lvds_mode_enable ? 0x4 : 0));
}

uint8_t lvds_bits(const AD9361_InitParam &p) {
    return static_cast<uint8_t>((p.lvds_mode_enable ? 0x1 : 0) |
                                (p.rx_frame_pulse_mode_enable ? 0x2 : 0) |
                                (p.two_t_two_r_timing_enable ? 0x4 : 0));
}

// Each write runs only while ret is still 0, so the first failure skips the rest and becomes the
// result. Registers written before it keep their new values.
int32_t write_general(ad9361_rf_phy *phy) {
    const AD9361_InitParam &p = phy->param;
    spi_device *spi = phy->spi;
    // Sent as one access from 0x030, so the second byte lands in 0x031. Each delay is cut to four
    // bits: RX 4 and TX 7 give 0x47.
    const uint8_t lvds[2] = {lvds_bits(p), static_cast<uint8_t>(((p.rx_data_delay & 0xF) << 4) |
                                                                (p.tx_data_delay & 0xF))};
    int32_t ret = ad9361_spi_write(spi, kMode, mode_bits(p));
    if (ret == 0) {
        ret = write_value(spi, kRefClock, p.reference_clk_rate, 4);
    }
    if (ret == 0) {
        ret = ad9361_spi_write(spi, kTemperatureOffset,
                               static_cast<uint8_t>(p.temp_sense_offset_signed));
    }
    if (ret == 0) {
        ret = write_bytes(spi, kLvds, lvds, sizeof lvds);
    }
    // This range test is made here because the TX port is written directly, without a checking
    // setter as the RX port has.
    if (ret == 0 && p.tx_rf_port_input_select > 1) {
        ret = kEinval;
    }
    if (ret == 0) {
        ret = ad9361_spi_write(spi, kTxPort, p.tx_rf_port_input_select);
    }
    return ret;
}

// The settings the setters check, in the order a caller would make them.
int32_t write_settings(ad9361_rf_phy *phy) {
    const AD9361_InitParam &p = phy->param;
    // A negative attenuation must not pass as a valid one after the cast. UINT32_MAX is above the
    // setter's limit of 89750, so the setter answers with kEinval.
    const uint32_t att =
        p.tx_attenuation_mdB < 0 ? UINT32_MAX : static_cast<uint32_t>(p.tx_attenuation_mdB);
    // The initialisers are evaluated from top to bottom, and all eleven setters run before the
    // first result is looked at. The loop then reports the earliest failure in this order, even if
    // later settings were written.
    const int32_t steps[] = {
        ad9361_set_rx_lo_freq(phy, p.rx_synthesizer_frequency_hz),
        ad9361_set_tx_lo_freq(phy, p.tx_synthesizer_frequency_hz),
        ad9361_set_rx_sampling_freq(phy, p.rx_path_clock_frequencies[5]),
        ad9361_set_tx_sampling_freq(phy, p.tx_path_clock_frequencies[5]),
        ad9361_set_rx_rf_bandwidth(phy, p.rf_rx_bandwidth_hz),
        ad9361_set_tx_rf_bandwidth(phy, p.rf_tx_bandwidth_hz),
        ad9361_set_rx_rf_port_input(phy, p.rx_rf_port_input_select),
        ad9361_set_tx_attenuation(phy, 0, att),
        ad9361_set_tx_attenuation(phy, 1, att),
        ad9361_set_rx_gain_control_mode(phy, 0, p.gc_rx1_mode),
        ad9361_set_rx_gain_control_mode(phy, 1, p.gc_rx2_mode),
    };
    for (const int32_t ret : steps) {
        if (ret != 0) {
            return ret;
        }
    }
    return 0;
}

int32_t write_reference(ad9361_rf_phy *phy) {
    const AD9361_InitParam &p = phy->param;
    if (p.xo_disable_use_ext_refclk_enable) {
        return 0;  // an external reference: the crystal oscillator is not tuned
    }
    // Both values pass the setters' range checks, 0 to 63 for coarse and 0 to 8191 for fine; fine
    // is written only after coarse succeeded.
    const int32_t ret = ad9361_do_dcxo_tune_coarse(phy, p.dcxo_coarse_and_fine_tune[0]);
    return ret != 0 ? ret : ad9361_do_dcxo_tune_fine(phy, p.dcxo_coarse_and_fine_tune[1]);
}

// Tracking is switched on before the state is forced. The state is written only if that first
// write returned 0, so a failure leaves the state register alone.
int32_t start_state_machine(ad9361_rf_phy *phy) {
    const int32_t ret = ad9361_spi_write(phy->spi, kTracking, kTrackingOn);
    const uint8_t state =
        phy->param.frequency_division_duplex_mode_enable ? ENSM_STATE_FDD : ENSM_STATE_ALERT;
    return ret != 0 ? ret : ad9361_spi_write(phy->spi, kEnsmForce, state);
}

// SYNC high, 1 ms, SYNC low: aligns the digital interface of the chip with the FPGA.
void sync_pulse(ad9361_rf_phy *phy) {
    const adctrl_device dev = phy->spi->dev;
    const int32_t line = phy->param.gpio_sync;
    // A missing SYNC line is not an error: bring_up still returns 0 without the pulse.
    if (line < 0 || !gpio_is_valid(dev, line)) {
        return;
    }
    gpio_set_value(dev, static_cast<unsigned>(line), 1);
    mdelay(1);
    gpio_set_value(dev, static_cast<unsigned>(line), 0);
}

// The order matters: the reset comes before the settings it would otherwise undo, and the id check
// comes before them so that an unsupported chip is not configured. The first non-zero result ends
// the sequence, and SYNC is pulsed only after all steps succeed.
int32_t bring_up(ad9361_rf_phy *phy) {
    int32_t (*const steps[])(ad9361_rf_phy *) = {reset_chip,      check_product_id,
                                                 write_general,   write_settings,
                                                 write_reference, start_state_machine};
    for (const auto step : steps) {
        const int32_t ret = step(phy);
        if (ret != 0) {
            return ret;
        }
    }
    sync_pulse(phy);
    return 0;
}

}  // namespace

// The caller's pointer is cleared first and set only on full success, so after a failure it is
// null, provided ad9361_phy itself was not. The new state keeps the spi pointer without copying
// the device, so that device must outlive it; init_param is copied by value.
extern "C" int32_t ad9361_init(ad9361_rf_phy **ad9361_phy, AD9361_InitParam *init_param,
                               spi_device *spi) {
    if (ad9361_phy == nullptr) {
        return kEinval;
    }
    *ad9361_phy = nullptr;
    if (init_param == nullptr || spi == nullptr) {
        return kEinval;
    }
    // The memory is zero-filled, so fields not assigned here, such as the stored FIR
    // configurations, start out as zero.
    auto *phy = static_cast<ad9361_rf_phy *>(zmalloc(sizeof(ad9361_rf_phy)));
    if (phy == nullptr) {
        return kEnomem;
    }
    phy->spi = spi;
    phy->dev_sel = init_param->dev_sel;
    phy->param = *init_param;
    // The steps read phy->spi and phy->param, and the setters refuse a state without spi, so these
    // fields must be filled before this call.
    const int32_t ret = bring_up(phy);
    if (ret != 0) {
        printf("ad9361_init : AD936x initialisation error %d\n", ret);
        free(phy);
        return ret;
    }
    *ad9361_phy = phy;
    return 0;
}
