// The board's AD9361 parameters: fields not set here are 0, the RF-PLL rate hooks absent.
#include "ad9361_params.h"

#include <algorithm>
#include <array>

namespace {

// Both synthesizers start at 2.4 GHz. The 18 MHz bandwidths fit inside the 30.72 MHz sample rate,
// and the attenuation, in thousandths of a dB, starts the transmitter 80 dB down.
void chip_and_rates(AD9361_InitParam &p) {
    p.dev_sel = ID_AD9361;
    p.reference_clk_rate = 40000000;
    p.two_rx_two_tx_mode_enable = 1;
    p.frequency_division_duplex_mode_enable = 1;
    p.dc_offset_tracking_update_event_mask = 5;
    p.dc_offset_attenuation_high_range = 6;
    p.dc_offset_attenuation_low_range = 5;
    p.dc_offset_count_high_range = 40;
    p.dc_offset_count_low_range = 50;
    p.trx_synthesizer_target_fref_overwrite_hz = 80008000;
    p.rx_synthesizer_frequency_hz = 2400000000ull;
    p.tx_synthesizer_frequency_hz = 2400000000ull;
    p.tx_lo_powerdown_managed_enable = 1;
    // Each list runs from the baseband PLL down to the sample rate, every entry a division of the
    // one before: RX by 4, 2, 2, 2 and 1, TX by 8, 1, 2, 2 and 1. The final 1 agrees with rx_dec
    // and tx_int below, so change them together.
    const std::array<uint32_t, 6> rx{983040000, 245760000, 122880000, 61440000, 30720000, 30720000};
    const std::array<uint32_t, 6> tx{983040000, 122880000, 122880000, 61440000, 30720000, 30720000};
    std::copy(rx.begin(), rx.end(), p.rx_path_clock_frequencies);
    std::copy(tx.begin(), tx.end(), p.tx_path_clock_frequencies);
    p.rf_rx_bandwidth_hz = 18000000;
    p.rf_tx_bandwidth_hz = 18000000;
    p.rx_rf_port_input_select = 0;
    p.tx_rf_port_input_select = 0;
    p.tx_attenuation_mdB = 80000;
    p.xo_disable_use_ext_refclk_enable = 1;
    p.dcxo_coarse_and_fine_tune[0] = 8;
    p.dcxo_coarse_and_fine_tune[1] = 5920;
    p.clk_output_mode_select = 0;
}

// Both receivers share one mode. The paired overload limits must keep their order: 58 above 47 for
// the ADC, 800 above 704 for the LMT.
void gain_control(AD9361_InitParam &p) {
    p.gc_rx1_mode = 2;
    p.gc_rx2_mode = 2;
    p.gc_adc_large_overload_thresh = 58;
    p.gc_adc_ovr_sample_size = 4;
    p.gc_adc_small_overload_thresh = 47;
    p.gc_dec_pow_measurement_duration = 8192;
    p.gc_lmt_overload_high_thresh = 800;
    p.gc_lmt_overload_low_thresh = 704;
    p.gc_low_power_thresh = 24;
    p.gc_max_dig_gain = 15;
    p.mgc_dec_gain_step = 2;
    p.mgc_inc_gain_step = 2;
}

// Thresholds count down from full scale, so a smaller number means a stronger signal. The limits
// nest as 5, 10, 12, 18: between 10 and 12 the gain rests, past an inner limit it moves 1 step,
// past an outer one 2. Keep that order, or the bands overlap.
void slow_attack_agc(AD9361_InitParam &p) {
    p.agc_adc_large_overload_exceed_counter = 10;
    p.agc_adc_large_overload_inc_steps = 2;
    p.agc_adc_small_overload_exceed_counter = 10;
    p.agc_dig_gain_step_size = 4;
    p.agc_dig_saturation_exceed_counter = 3;
    p.agc_gain_update_interval_us = 1000;
    p.agc_inner_thresh_high = 10;
    p.agc_inner_thresh_high_dec_steps = 1;
    p.agc_inner_thresh_low = 12;
    p.agc_inner_thresh_low_inc_steps = 1;
    p.agc_lmt_overload_large_exceed_counter = 10;
    p.agc_lmt_overload_large_inc_steps = 2;
    p.agc_lmt_overload_small_exceed_counter = 10;
    p.agc_outer_thresh_high = 5;
    p.agc_outer_thresh_high_dec_steps = 2;
    p.agc_outer_thresh_low = 18;
    p.agc_outer_thresh_low_inc_steps = 2;
    p.agc_attack_delay_extra_margin_us = 1;
}

// The power measurement lasts 64 here against 8192 in gain_control, 128 times shorter, for a
// quicker reaction.
void fast_attack_agc(AD9361_InitParam &p) {
    p.fagc_dec_pow_measuremnt_duration = 64;
    p.fagc_state_wait_time_ns = 260;
    p.fagc_lp_thresh_increment_time = 5;
    p.fagc_lp_thresh_increment_steps = 1;
    p.fagc_lock_level_lmt_gain_increase_en = 1;
    p.fagc_lock_level_gain_increase_upper_limit = 5;
    p.fagc_lpf_final_settling_steps = 1;
    p.fagc_lmt_final_settling_steps = 1;
    p.fagc_final_overrange_count = 3;
    p.fagc_use_last_lock_level_for_set_gain_en = 1;
    // The enables work with the thresholds below: a signal 10 above the lock level, or 10 below
    // it, can end the gain lock.
    p.fagc_rst_gla_stronger_sig_thresh_exceeded_en = 1;
    p.fagc_optimized_gain_offset = 5;
    p.fagc_rst_gla_stronger_sig_thresh_above_ll = 10;
    p.fagc_rst_gla_engergy_lost_sig_thresh_exceeded_en = 1;
    p.fagc_rst_gla_engergy_lost_goto_optim_gain_en = 1;
    p.fagc_rst_gla_engergy_lost_sig_thresh_below_ll = 10;
    p.fagc_energy_lost_stronger_sig_gain_lock_exit_cnt = 8;
    p.fagc_rst_gla_large_adc_overload_en = 1;
    p.fagc_rst_gla_large_lmt_overload_en = 1;
    p.fagc_power_measurement_duration_in_state5 = 64;
    p.fagc_large_overload_inc_steps = 2;
}

void sensors_and_outputs(AD9361_InitParam &p) {
    p.rssi_delay = 1;
    p.rssi_duration = 1000;
    p.rssi_restart_mode = 3;
    p.rssi_wait = 1;
    p.aux_adc_decimation = 256;
    p.aux_adc_rate = 40000000;
    p.aux_dac_manual_mode_enable = 1;
    p.temp_sense_decimation = 256;
    p.temp_sense_measurement_interval_ms = 1000;
    p.temp_sense_offset_signed = -50;
    p.temp_sense_periodic_measurement_enable = 1;
    p.ctrl_outs_enable_mask = 0xFF;
    p.ctrl_outs_index = 0;
}

// The 2T2R timing goes with two_rx_two_tx_mode_enable in chip_and_rates. The delays shift data
// against clock, so they depend on the board's wiring.
void digital_interface(AD9361_InitParam &p) {
    p.digital_interface_tune_skip_mode = 0;
    p.pp_tx_swap_enable = 1;
    p.pp_rx_swap_enable = 1;
    p.rx_frame_pulse_mode_enable = 1;
    p.two_t_two_r_timing_enable = 1;
    p.lvds_mode_enable = 1;
    p.rx_data_delay = 4;
    p.tx_fb_clock_delay = 4;
    p.tx_data_delay = 6;
    p.lvds_bias_mV = 300;
    p.lvds_rx_onchip_termination_enable = 1;
    p.lvds_invert1_control = 0xFF;
    p.lvds_invert2_control = 0x0F;
}

void split_monitor_gpio(AD9361_InitParam &p) {
    p.low_high_gain_threshold_mdB = 37000;
    p.low_gain_dB = 0;
    p.high_gain_dB = 24;
    p.tx_mon_track_en = 0;
    p.one_shot_mode_en = 0;
    p.tx_mon_delay = 511;
    p.tx_mon_duration = 8192;
    p.tx1_mon_front_end_gain = 2;
    p.tx2_mon_front_end_gain = 2;
    p.tx1_mon_lo_cm = 48;
    p.tx2_mon_lo_cm = 48;
    p.gpio_resetb = 0;
    p.gpio_sync = 1;
    // Written out because the zeroed default would be number 0, which gpio_resetb already uses.
    p.gpio_cal_sw1 = -1;
    p.gpio_cal_sw2 = -1;
}

// The helpers set separate fields, so their order is free. Value-initialising p first keeps
// indeterminate stack contents out of the fields they leave alone.
AD9361_InitParam board_parameters() {
    AD9361_InitParam p{};
    chip_and_rates(p);
    gain_control(p);
    slow_attack_agc(p);
    fast_attack_agc(p);
    sensors_and_outputs(p);
    digital_interface(p);
    split_monitor_gpio(p);
    return p;
}

// Taps 0 to 31; taps 32 to 63 mirror them.
constexpr std::array<int16_t, 32> kHalfTaps{-4,  -6,   -37,  35,   186,   86,     -284,  -315,
                                            107, 219,  -4,   271,  558,   -307,   -1182, -356,
                                            658, 157,  207,  1648, 790,   -2525,  -2553, 748,
                                            865, -476, 3737, 6560, -3583, -14731, -5278, 14819};
// Must stay twice the length of kHalfTaps, or fill_taps would leave a gap in the middle or
// overwrite its own taps.
constexpr unsigned kTaps = 64;

// Works from both ends inward: k = 0 sets taps 0 and 63, k = 31 sets 31 and 32. The symmetry gives
// the filter linear phase. The caller's array must hold at least 64 entries.
void fill_taps(int16_t *taps) {
    for (unsigned k = 0; k < kHalfTaps.size(); ++k) {
        taps[k] = kHalfTaps[k];
        taps[kTaps - 1 - k] = kHalfTaps[k];
    }
}

AD9361_RXFIRConfig board_rx_fir() {
    AD9361_RXFIRConfig c{};
    c.rx = 3;
    c.rx_gain = 0;
    // No decimation in the FIR, matching the last two RX rates, both 30720000.
    c.rx_dec = 1;
    fill_taps(c.rx_coef);
    c.rx_coef_size = kTaps;
    return c;
}

AD9361_TXFIRConfig board_tx_fir() {
    AD9361_TXFIRConfig c{};
    c.tx = 3;
    // TX uses the same taps as RX, but with the gain 6 dB lower.
    c.tx_gain = -6;
    c.tx_int = 1;
    fill_taps(c.tx_coef);
    c.tx_coef_size = kTaps;
    return c;
}

}  // namespace

extern "C" {
// The three objects may be filled only by run-time initialisation, so a static initialiser in
// another source file could still see zeros.
AD9361_InitParam default_init_param = board_parameters();
AD9361_RXFIRConfig rx_fir_config = board_rx_fir();
AD9361_TXFIRConfig tx_fir_config = board_tx_fir();
}
