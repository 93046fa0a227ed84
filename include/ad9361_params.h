/* The AD9361 transceiver's initialisation parameters and FIR tables, the records ad9361_init
 * and the FIR loads of the AD9361 driver take, and the board's values of them that the
 * libraries export: ad9361_api_init (ecpri_board.h) brings the transceiver up with
 * default_init_param, then loads tx_fir_config and rx_fir_config. A host may read them, or
 * change them before the bring-up. */
#ifndef AD9361_PARAMS_H
#define AD9361_PARAMS_H

#include <stdint.h>

#include "ecpri_export.h"

enum dev_id { ID_AD9361 = 0, ID_AD9364 = 1, ID_AD9363A = 2 };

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

ECPRI_EXTERN_C_BEGIN

/* The board's parameters: 40 MHz reference, two RX and two TX paths in FDD, LOs at 2.4 GHz,
 * a 30.72 Msps rate, 18 MHz RF bandwidths, slow-attack AGC on both RX paths. */
ECPRI_API extern AD9361_InitParam default_init_param;
/* The board's FIR tables: both channels, 64 symmetric taps, no decimation or interpolation;
 * RX gain 0 dB, TX gain -6 dB. */
ECPRI_API extern AD9361_RXFIRConfig rx_fir_config;
ECPRI_API extern AD9361_TXFIRConfig tx_fir_config;

ECPRI_EXTERN_C_END

#endif
