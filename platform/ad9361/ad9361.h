/* AD9361 transceiver driver: state record and the operations the radio control calls use; its
 * initialisation parameter and FIR table records are in ad9361_params.h. Every register access
 * goes through the platform hook spi_write_then_read (ad9361_hooks.h); the register map is in
 * ad9361_regs.h.
 *
 * Results are 0 or a negative errno-style code: -22 a value out of range, -19 no AD9361
 * answering (wrong product id), -12 no memory, or the SPI layer's negative status. */
#ifndef AD9361_H
#define AD9361_H

#include <stdint.h>

#include "ad9361_hooks.h"
#include "ad9361_params.h"
#include "ad9361_spi_device.h"
#include "ecpri_export.h"

/* Built-in self-test injection points. */
enum ad9361_bist_mode { BIST_DISABLE = 0, BIST_INJ_TX = 1, BIST_INJ_RX = 2 };

/* Gain-control modes. */
enum rf_gain_ctrl_mode {
    RF_GAIN_MGC = 0,
    RF_GAIN_FASTATTACK_AGC = 1,
    RF_GAIN_SLOWATTACK_AGC = 2,
    RF_GAIN_HYBRID_AGC = 3
};

/* Calibrations of ad9361_do_calib. */
enum ad9361_calib {
    TX_QUAD_CAL = 0,
    RFDC_CAL = 1,
    BBDC_CAL = 2,
    RX_QUAD_CAL = 3,
    TX_LO_CAL = 4,
    AD9361_CALIB_COUNT = 5
};

/* States of the transceiver's state machine (ad9361_ensm_get_state). */
enum ad9361_ensm_state {
    ENSM_STATE_SLEEP = 0,
    ENSM_STATE_ALERT = 5,
    ENSM_STATE_TX = 6,
    ENSM_STATE_TX_FLUSH = 7,
    ENSM_STATE_RX = 8,
    ENSM_STATE_RX_FLUSH = 9,
    ENSM_STATE_FDD = 0xA,
    ENSM_STATE_FDD_FLUSH = 0xB
};

/* Driver state of one transceiver, allocated by ad9361_init. The register map holds the
 * settings; the record keeps what the map does not (the parameters, the FIR tables). */
typedef struct ad9361_rf_phy {
    spi_device *spi;
    enum dev_id dev_sel;
    uint8_t product_id;
    AD9361_InitParam param;
    AD9361_RXFIRConfig rx_fir;
    AD9361_TXFIRConfig tx_fir;
} ad9361_rf_phy;

ECPRI_EXTERN_C_BEGIN

/* Allocates the state, resets the chip (RESETB line when valid, else over SPI), checks the
 * product id and programs the parameters. On failure *ad9361_phy is NULL. */
ECPRI_API int32_t ad9361_init(ad9361_rf_phy **ad9361_phy, AD9361_InitParam *init_param,
                              spi_device *spi);
ECPRI_API int32_t ad9361_set_tx_fir_config(ad9361_rf_phy *phy, AD9361_TXFIRConfig fir_cfg);
ECPRI_API int32_t ad9361_set_rx_fir_config(ad9361_rf_phy *phy, AD9361_RXFIRConfig fir_cfg);

/* LO frequencies in Hz, 70 MHz to 6 GHz. */
ECPRI_API int32_t ad9361_set_tx_lo_freq(ad9361_rf_phy *phy, uint64_t lo_freq_hz);
ECPRI_API int32_t ad9361_get_tx_lo_freq(ad9361_rf_phy *phy, uint64_t *lo_freq_hz);
ECPRI_API int32_t ad9361_set_rx_lo_freq(ad9361_rf_phy *phy, uint64_t lo_freq_hz);
ECPRI_API int32_t ad9361_get_rx_lo_freq(ad9361_rf_phy *phy, uint64_t *lo_freq_hz);
/* Sampling rates in Hz, 520,834 to 61,440,000. */
ECPRI_API int32_t ad9361_set_tx_sampling_freq(ad9361_rf_phy *phy, uint32_t sampling_freq_hz);
ECPRI_API int32_t ad9361_get_tx_sampling_freq(ad9361_rf_phy *phy, uint32_t *sampling_freq_hz);
ECPRI_API int32_t ad9361_set_rx_sampling_freq(ad9361_rf_phy *phy, uint32_t sampling_freq_hz);
ECPRI_API int32_t ad9361_get_rx_sampling_freq(ad9361_rf_phy *phy, uint32_t *sampling_freq_hz);
/* RF bandwidths in Hz, 200,000 to 56,000,000. */
ECPRI_API int32_t ad9361_set_tx_rf_bandwidth(ad9361_rf_phy *phy, uint32_t bandwidth_hz);
ECPRI_API int32_t ad9361_get_tx_rf_bandwidth(ad9361_rf_phy *phy, uint32_t *bandwidth_hz);
ECPRI_API int32_t ad9361_set_rx_rf_bandwidth(ad9361_rf_phy *phy, uint32_t bandwidth_hz);
ECPRI_API int32_t ad9361_get_rx_rf_bandwidth(ad9361_rf_phy *phy, uint32_t *bandwidth_hz);
/* TX attenuation of channel 0 or 1 in millidecibels, 0 to 89,750 in steps of 250 (rounded
 * down). */
ECPRI_API int32_t ad9361_set_tx_attenuation(ad9361_rf_phy *phy, uint8_t ch,
                                            uint32_t attenuation_mdb);
ECPRI_API int32_t ad9361_get_tx_attenuation(ad9361_rf_phy *phy, uint8_t ch,
                                            uint32_t *attenuation_mdb);
/* RX gain control of channel 0 or 1: mode 0 to 3; gain in dB, -3 to 85. */
ECPRI_API int32_t ad9361_set_rx_gain_control_mode(ad9361_rf_phy *phy, uint8_t ch, uint8_t gc_mode);
ECPRI_API int32_t ad9361_get_rx_gain_control_mode(ad9361_rf_phy *phy, uint8_t ch, uint8_t *gc_mode);
ECPRI_API int32_t ad9361_set_rx_rf_gain(ad9361_rf_phy *phy, uint8_t ch, int32_t gain_db);
ECPRI_API int32_t ad9361_get_rx_rf_gain(ad9361_rf_phy *phy, uint8_t ch, int32_t *gain_db);
/* Switches (0 off, 1 on). */
ECPRI_API int32_t ad9361_set_tx_fir_en_dis(ad9361_rf_phy *phy, uint8_t en_dis);
ECPRI_API int32_t ad9361_get_tx_fir_en_dis(ad9361_rf_phy *phy, uint8_t *en_dis);
ECPRI_API int32_t ad9361_set_rx_fir_en_dis(ad9361_rf_phy *phy, uint8_t en_dis);
ECPRI_API int32_t ad9361_get_rx_fir_en_dis(ad9361_rf_phy *phy, uint8_t *en_dis);
ECPRI_API int32_t ad9361_set_rx_rfdc_track_en_dis(ad9361_rf_phy *phy, uint8_t en_dis);
ECPRI_API int32_t ad9361_get_rx_rfdc_track_en_dis(ad9361_rf_phy *phy, uint8_t *en_dis);
ECPRI_API int32_t ad9361_set_rx_bbdc_track_en_dis(ad9361_rf_phy *phy, uint8_t en_dis);
ECPRI_API int32_t ad9361_get_rx_bbdc_track_en_dis(ad9361_rf_phy *phy, uint8_t *en_dis);
ECPRI_API int32_t ad9361_set_rx_quad_track_en_dis(ad9361_rf_phy *phy, uint8_t en_dis);
ECPRI_API int32_t ad9361_get_rx_quad_track_en_dis(ad9361_rf_phy *phy, uint8_t *en_dis);
ECPRI_API int32_t ad9361_set_tx_auto_cal_en_dis(ad9361_rf_phy *phy, uint8_t en_dis);
ECPRI_API int32_t ad9361_get_tx_auto_cal_en_dis(ad9361_rf_phy *phy, uint8_t *en_dis);
/* RX RF input, 0 to 8. */
ECPRI_API int32_t ad9361_set_rx_rf_port_input(ad9361_rf_phy *phy, uint32_t mode);
ECPRI_API int32_t ad9361_get_rx_rf_port_input(ad9361_rf_phy *phy, uint32_t *mode);
/* Built-in self tests: loopback mode 0 to 2; PRBS and tone with enum ad9361_bist_mode; tone
 * frequency in Hz, level in dB (0 to 255), channel mask 0 to 15. */
ECPRI_API int32_t ad9361_bist_loopback(ad9361_rf_phy *phy, int32_t mode);
ECPRI_API void ad9361_get_bist_loopback(ad9361_rf_phy *phy, int32_t *mode);
ECPRI_API int32_t ad9361_bist_prbs(ad9361_rf_phy *phy, enum ad9361_bist_mode mode, uint32_t mask);
ECPRI_API void ad9361_get_bist_prbs(ad9361_rf_phy *phy, enum ad9361_bist_mode *mode);
ECPRI_API int32_t ad9361_bist_tone(ad9361_rf_phy *phy, enum ad9361_bist_mode mode, uint32_t freq_hz,
                                   uint32_t level_db, uint32_t mask);
ECPRI_API void ad9361_get_bist_tone(ad9361_rf_phy *phy, enum ad9361_bist_mode *mode,
                                    uint32_t *freq_hz, uint32_t *level_db, uint32_t *mask);
/* State machine state (enum ad9361_ensm_state), or 0xFF when the read failed. */
ECPRI_API uint8_t ad9361_ensm_get_state(ad9361_rf_phy *phy);
/* One calibration (enum ad9361_calib) with its argument (0 to 255). */
ECPRI_API int32_t ad9361_do_calib(ad9361_rf_phy *phy, uint32_t cal, int32_t arg);
/* Crystal tuning: coarse 0 to 63, fine 0 to 8,191. */
ECPRI_API int32_t ad9361_do_dcxo_tune_coarse(ad9361_rf_phy *phy, uint32_t coarse);
ECPRI_API int32_t ad9361_do_dcxo_tune_fine(ad9361_rf_phy *phy, uint32_t fine);
/* Temperature in millidegrees Celsius. */
ECPRI_API int32_t ad9361_get_temperature(ad9361_rf_phy *phy, int32_t *temp_mdeg);

/* One register: value 0-255 or a negative status after "Read Error %d". */
ECPRI_API int32_t ad9361_spi_read(spi_device *spi, uint32_t reg);
/* One register; 0 or a negative status after "Write Error %d". */
ECPRI_API int32_t ad9361_spi_write(spi_device *spi, uint32_t reg, uint32_t val);
/* Zero-filled allocation, then a 1 ms pause; NULL when memory is short. */
ECPRI_API void *zmalloc(uint32_t size);

ECPRI_EXTERN_C_END

#endif
