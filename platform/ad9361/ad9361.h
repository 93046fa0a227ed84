/* AD9361 transceiver driver: state record, initialisation parameters, FIR tables and the
 * operations the radio control calls use. Every register access goes through the platform
 * hook spi_write_then_read (ad9361_hooks.h); the register map is in ad9361_regs.h.
 *
 * Results are 0 or a negative errno-style code: -22 a value out of range, -19 no AD9361
 * answering (wrong product id), -12 no memory, or the SPI layer's negative status. */
#ifndef AD9361_H
#define AD9361_H

#include <stdint.h>

#include "ad9361_hooks.h"
#include "ad9361_spi_device.h"
#include "ecpri_export.h"

enum dev_id { ID_AD9361 = 0, ID_AD9364 = 1, ID_AD9363A = 2 };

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

typedef struct AD9361_InitParam {
    /* Chip and duplexing */
    enum dev_id dev_sel;
    uint8_t id_no;
    uint32_t reference_clk_rate;
    uint8_t two_rx_two_tx_mode_enable;
    uint8_t one_rx_one_tx_mode_use_rx_num;
    uint8_t one_rx_one_tx_mode_use_tx_num;
    uint8_t frequency_division_duplex_mode_enable;
    uint8_t frequency_division_duplex_independent_mode_enable;
    uint8_t tdd_use_dual_synth_mode_enable;
    uint8_t tdd_skip_vco_cal_enable;
    uint32_t tx_fastlock_delay_ns;
    uint32_t rx_fastlock_delay_ns;
    uint8_t rx_fastlock_pincontrol_enable;
    uint8_t tx_fastlock_pincontrol_enable;
    uint8_t external_rx_lo_enable;
    uint8_t external_tx_lo_enable;
    /* RX DC offset */
    uint8_t dc_offset_tracking_update_event_mask;
    uint8_t dc_offset_attenuation_high_range;
    uint8_t dc_offset_attenuation_low_range;
    uint8_t dc_offset_count_high_range;
    uint8_t dc_offset_count_low_range;
    uint8_t split_gain_table_mode_enable;
    /* Synthesizers */
    uint32_t trx_synthesizer_target_fref_overwrite_hz;
    uint8_t qec_tracking_slow_mode_enable;
    uint64_t rx_synthesizer_frequency_hz;
    uint64_t tx_synthesizer_frequency_hz;
    uint8_t tx_lo_powerdown_managed_enable;
    /* Rates and bandwidths */
    uint32_t rx_path_clock_frequencies[6];
    uint32_t tx_path_clock_frequencies[6];
    uint32_t rf_rx_bandwidth_hz;
    uint32_t rf_tx_bandwidth_hz;
    /* RF ports and TX */
    uint32_t rx_rf_port_input_select;
    uint32_t tx_rf_port_input_select;
    int32_t tx_attenuation_mdB;
    uint8_t update_tx_gain_in_alert_enable;
    /* Reference */
    uint8_t xo_disable_use_ext_refclk_enable;
    uint32_t dcxo_coarse_and_fine_tune[2];
    uint32_t clk_output_mode_select;
    /* Gain control */
    uint8_t gc_rx1_mode;
    uint8_t gc_rx2_mode;
    uint8_t gc_adc_large_overload_thresh;
    uint8_t gc_adc_ovr_sample_size;
    uint8_t gc_adc_small_overload_thresh;
    uint16_t gc_dec_pow_measurement_duration;
    uint8_t gc_dig_gain_enable;
    uint16_t gc_lmt_overload_high_thresh;
    uint16_t gc_lmt_overload_low_thresh;
    uint8_t gc_low_power_thresh;
    uint8_t gc_max_dig_gain;
    uint8_t gc_use_rx_fir_out_for_dec_pwr_meas_enable;
    /* Manual gain control */
    uint8_t mgc_dec_gain_step;
    uint8_t mgc_inc_gain_step;
    uint8_t mgc_rx1_ctrl_inp_enable;
    uint8_t mgc_rx2_ctrl_inp_enable;
    uint8_t mgc_split_table_ctrl_inp_gain_mode;
    /* Slow-attack AGC */
    uint8_t agc_adc_large_overload_exceed_counter;
    uint8_t agc_adc_large_overload_inc_steps;
    uint8_t agc_adc_lmt_small_overload_prevent_gain_inc_enable;
    uint8_t agc_adc_small_overload_exceed_counter;
    uint8_t agc_dig_gain_step_size;
    uint8_t agc_dig_saturation_exceed_counter;
    uint32_t agc_gain_update_interval_us;
    uint8_t agc_immed_gain_change_if_large_adc_overload_enable;
    uint8_t agc_immed_gain_change_if_large_lmt_overload_enable;
    uint8_t agc_inner_thresh_high;
    uint8_t agc_inner_thresh_high_dec_steps;
    uint8_t agc_inner_thresh_low;
    uint8_t agc_inner_thresh_low_inc_steps;
    uint8_t agc_lmt_overload_large_exceed_counter;
    uint8_t agc_lmt_overload_large_inc_steps;
    uint8_t agc_lmt_overload_small_exceed_counter;
    uint8_t agc_outer_thresh_high;
    uint8_t agc_outer_thresh_high_dec_steps;
    uint8_t agc_outer_thresh_low;
    uint8_t agc_outer_thresh_low_inc_steps;
    uint32_t agc_attack_delay_extra_margin_us;
    uint8_t agc_sync_for_gain_counter_enable;
    /* Fast-attack AGC */
    uint32_t fagc_dec_pow_measuremnt_duration;
    uint32_t fagc_state_wait_time_ns;
    uint8_t fagc_allow_agc_gain_increase;
    uint32_t fagc_lp_thresh_increment_time;
    uint32_t fagc_lp_thresh_increment_steps;
    uint8_t fagc_lock_level_lmt_gain_increase_en;
    uint32_t fagc_lock_level_gain_increase_upper_limit;
    uint32_t fagc_lpf_final_settling_steps;
    uint32_t fagc_lmt_final_settling_steps;
    uint32_t fagc_final_overrange_count;
    uint8_t fagc_gain_increase_after_gain_lock_en;
    uint32_t fagc_gain_index_type_after_exit_rx_mode;
    uint8_t fagc_use_last_lock_level_for_set_gain_en;
    uint8_t fagc_rst_gla_stronger_sig_thresh_exceeded_en;
    uint32_t fagc_optimized_gain_offset;
    uint32_t fagc_rst_gla_stronger_sig_thresh_above_ll;
    uint8_t fagc_rst_gla_engergy_lost_sig_thresh_exceeded_en;
    uint8_t fagc_rst_gla_engergy_lost_goto_optim_gain_en;
    uint32_t fagc_rst_gla_engergy_lost_sig_thresh_below_ll;
    uint32_t fagc_energy_lost_stronger_sig_gain_lock_exit_cnt;
    uint8_t fagc_rst_gla_large_adc_overload_en;
    uint8_t fagc_rst_gla_large_lmt_overload_en;
    uint8_t fagc_rst_gla_en_agc_pulled_high_en;
    uint32_t fagc_rst_gla_if_en_agc_pulled_high_mode;
    uint32_t fagc_power_measurement_duration_in_state5;
    uint32_t fagc_large_overload_inc_steps;
    /* RSSI */
    uint32_t rssi_delay;
    uint32_t rssi_duration;
    uint8_t rssi_restart_mode;
    uint8_t rssi_unit_is_rx_samples_enable;
    uint32_t rssi_wait;
    /* Auxiliary converters */
    uint32_t aux_adc_decimation;
    uint32_t aux_adc_rate;
    uint8_t aux_dac_manual_mode_enable;
    uint32_t aux_dac1_default_value_mV;
    uint8_t aux_dac1_active_in_rx_enable;
    uint8_t aux_dac1_active_in_tx_enable;
    uint8_t aux_dac1_active_in_alert_enable;
    uint32_t aux_dac2_default_value_mV;
    uint8_t aux_dac2_active_in_rx_enable;
    uint8_t aux_dac2_active_in_tx_enable;
    uint8_t aux_dac2_active_in_alert_enable;
    /* Temperature sensor */
    uint32_t temp_sense_decimation;
    uint16_t temp_sense_measurement_interval_ms;
    int8_t temp_sense_offset_signed;
    uint8_t temp_sense_periodic_measurement_enable;
    /* Control outputs */
    uint8_t ctrl_outs_enable_mask;
    uint8_t ctrl_outs_index;
    /* External LNA */
    uint32_t elna_settling_delay_ns;
    uint32_t elna_gain_mdB;
    uint32_t elna_bypass_loss_mdB;
    uint8_t elna_rx1_gpo0_control_enable;
    uint8_t elna_rx2_gpo1_control_enable;
    uint8_t elna_gaintable_all_index_enable;
    /* Digital interface (LVDS) */
    uint8_t digital_interface_tune_skip_mode;
    uint8_t digital_interface_tune_fir_disable;
    uint8_t pp_tx_swap_enable;
    uint8_t pp_rx_swap_enable;
    uint8_t tx_channel_swap_enable;
    uint8_t rx_channel_swap_enable;
    uint8_t rx_frame_pulse_mode_enable;
    uint8_t two_t_two_r_timing_enable;
    uint8_t invert_data_bus_enable;
    uint8_t invert_data_clk_enable;
    uint8_t fdd_alt_word_order_enable;
    uint8_t invert_rx_frame_enable;
    uint8_t fdd_rx_rate_2tx_enable;
    uint8_t swap_ports_enable;
    uint8_t single_data_rate_enable;
    uint8_t lvds_mode_enable;
    uint8_t half_duplex_mode_enable;
    uint8_t single_port_mode_enable;
    uint8_t full_port_enable;
    uint8_t full_duplex_swap_bits_enable;
    uint32_t delay_rx_data;
    uint32_t rx_data_clock_delay;
    uint32_t rx_data_delay;
    uint32_t tx_fb_clock_delay;
    uint32_t tx_data_delay;
    uint32_t lvds_bias_mV;
    uint8_t lvds_rx_onchip_termination_enable;
    uint8_t rx1rx2_phase_inversion_en;
    uint8_t lvds_invert1_control;
    uint8_t lvds_invert2_control;
    /* General-purpose outputs */
    uint8_t gpo0_inactive_state_high_enable;
    uint8_t gpo1_inactive_state_high_enable;
    uint8_t gpo2_inactive_state_high_enable;
    uint8_t gpo3_inactive_state_high_enable;
    uint8_t gpo0_slave_rx_enable;
    uint8_t gpo0_slave_tx_enable;
    uint8_t gpo1_slave_rx_enable;
    uint8_t gpo1_slave_tx_enable;
    uint8_t gpo2_slave_rx_enable;
    uint8_t gpo2_slave_tx_enable;
    uint8_t gpo3_slave_rx_enable;
    uint8_t gpo3_slave_tx_enable;
    uint8_t gpo0_rx_delay_us;
    uint8_t gpo0_tx_delay_us;
    uint8_t gpo1_rx_delay_us;
    uint8_t gpo1_tx_delay_us;
    uint8_t gpo2_rx_delay_us;
    uint8_t gpo2_tx_delay_us;
    uint8_t gpo3_rx_delay_us;
    uint8_t gpo3_tx_delay_us;
    /* Gain split */
    uint32_t low_high_gain_threshold_mdB;
    uint32_t low_gain_dB;
    uint32_t high_gain_dB;
    /* TX monitor */
    uint8_t tx_mon_track_en;
    uint8_t one_shot_mode_en;
    uint32_t tx_mon_delay;
    uint32_t tx_mon_duration;
    uint32_t tx1_mon_front_end_gain;
    uint32_t tx2_mon_front_end_gain;
    uint32_t tx1_mon_lo_cm;
    uint32_t tx2_mon_lo_cm;
    /* GPIO numbers */
    int32_t gpio_resetb;
    int32_t gpio_sync;
    int32_t gpio_cal_sw1;
    int32_t gpio_cal_sw2;
    /* External RF-PLL rate hooks (absent on this board) */
    int32_t (*ad9361_rfpll_ext_recalc_rate)(void *clk);
    int32_t (*ad9361_rfpll_ext_round_rate)(void *clk, uint32_t rate);
    int32_t (*ad9361_rfpll_ext_set_rate)(void *clk, uint32_t rate);
} AD9361_InitParam;

typedef struct AD9361_RXFIRConfig {
    uint32_t rx;     /* channel mask: 1 RX1, 2 RX2, 3 both */
    int32_t rx_gain; /* dB: -12, -6, 0 or 6 */
    uint32_t rx_dec; /* decimation: 1, 2 or 4 */
    int16_t rx_coef[128];
    uint8_t rx_coef_size; /* taps: a multiple of 16, 16 to 128 */
    uint32_t rx_path_clks[6];
    uint32_t rx_bandwidth;
} AD9361_RXFIRConfig;

typedef struct AD9361_TXFIRConfig {
    uint32_t tx;     /* channel mask: 1 TX1, 2 TX2, 3 both */
    int32_t tx_gain; /* dB: -6 or 0 */
    uint32_t tx_int; /* interpolation: 1, 2 or 4 */
    int16_t tx_coef[128];
    uint8_t tx_coef_size; /* taps: a multiple of 16, 16 to 128 */
    uint32_t tx_path_clks[6];
    uint32_t tx_bandwidth;
} AD9361_TXFIRConfig;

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
