/* Board bring-up and the radio control calls of the AD9361 transceiver.
 *
 * Units: LO frequencies in kHz, sample rates and RF bandwidths in Hz, TX attenuation in
 * millidecibels, RX gain in dB, temperature in millidegrees Celsius; gain-control mode 0
 * manual, 1 fast-attack AGC, 2 slow-attack AGC, 3 hybrid AGC.
 *
 * Every call here uses the driver object's Etherbone control transport: calls must not overlap
 * each other or any other use of that transport. Each radio call refuses a node whose
 * transceiver is not initialised (ad9361_phy NULL): it prints a line naming the call and
 * returns its error (-19 for the calls that return a status, 0 from the sample-rate setters,
 * 0xFF from radio_ensm_get_state) with no output value written. */
#ifndef ECPRI_BOARD_H
#define ECPRI_BOARD_H

#include <stdint.h>

#include "ecpri_dev_type.h"
#include "ecpri_export.h"

ECPRI_EXTERN_C_BEGIN

/* ---- Board bring-up ---- */

/* Transports and workers, board checks, stream cores, SPI check, AD9361 and LVDS: 0; -22 when
 * the board's scratch test failed (transports and workers still running); -10 when a
 * stream-core scratch pass failed (the driver already stopped). An AD9361 failure is printed,
 * not returned; node's ad9361_phy is then NULL. */
ECPRI_API int32_t ecpri_board_init_and_run(const char *device_name,
                                           ecpri_driver_st *ecpri_driver_obj,
                                           ecpri_board_init_value_st ecpri_board_init_value);
/* Board checks and configuration over Etherbone: 0, or -22 on a scratch mismatch. */
ECPRI_API int32_t ecpri_board_init(xports_st *ctr_xports, uint8_t reset_soc, uint8_t reset_cpu,
                                   uint8_t init_cdcm, uint8_t mimo_en, uint8_t siso_tx_chn,
                                   uint8_t fpga_gen_rx, uint8_t fpga_gen_tx);
/* Stream cores, SPI check, AD9361 (when init_ad9361 is 1) and LVDS reset: 0, or -10 after a
 * failed stream-core scratch pass. */
ECPRI_API int32_t ecpri_board_run(ecpri_driver_st *ecpri_driver_obj, uint8_t init_ad9361,
                                  uint64_t *tx_lo_freq_khz, uint32_t *tx_smp_frq_hz,
                                  uint32_t *tx_rf_frq_hz, uint32_t *attenuation_mdb,
                                  uint64_t *rx_lo_freq_khz, uint32_t *rx_smp_frq_hz,
                                  uint32_t *rx_rf_frq_hz, uint8_t *rx_gc_mode, int32_t *rx_rf_gain);
/* Prints "reseting soc skiped:" and returns 0. */
ECPRI_API int32_t check_and_rst_soc(const char *device_name, uint8_t reset_soc);
/* Next scratch value of the process-wide generator (0x7FFFF159 first). */
ECPRI_API uint32_t uint32_rand(void);

/* ---- Radio control ---- */

/* Brings the transceiver up with the board's parameters and loads the FIR tables: 0, -12 when
 * the SPI device cannot be allocated, or the driver's negative code (ad9361_phy then NULL). */
ECPRI_API int32_t ad9361_api_init(block_node_st *block_node_ptnr);

/* Raw register access: *val gets the low byte of the read's result. An address above 0x3FF,
 * past the transceiver's registers, is refused with the line
 * "<call> : register 0x<addr> out of range" and no transfer (*val then gets the low byte of
 * -22, as for a failed read). */
ECPRI_API void get_register(block_node_st *block_node_ptnr, uint32_t *addr, uint8_t *val);
ECPRI_API void radio_set_register(block_node_st *block_node_ptnr, uint32_t addr, uint8_t val);

/* LO frequencies in kHz (the getters round down); an LO out of the transceiver's range is
 * refused, also one whose hertz do not fit 64 bits. */
ECPRI_API void get_tx_lo_freq(block_node_st *block_node_ptnr, uint64_t *lo_freq_khz);
ECPRI_API void set_tx_lo_freq(block_node_st *block_node_ptnr, uint64_t lo_freq_khz);
ECPRI_API void get_rx_lo_freq(block_node_st *block_node_ptnr, uint64_t *lo_freq_khz);
ECPRI_API void set_rx_lo_freq(block_node_st *block_node_ptnr, uint64_t lo_freq_khz);

/* The setters print an error line when the driver refuses the rate, then read the rate back,
 * store it as every channel's tick rate (with the queue depths) and return it. */
ECPRI_API void get_tx_samp_freq(block_node_st *block_node_ptnr, uint32_t *sampling_freq_hz);
ECPRI_API uint32_t set_tx_samp_freq(block_node_st *block_node_ptnr, uint32_t sampling_freq_hz);
ECPRI_API void get_rx_samp_freq(block_node_st *block_node_ptnr, uint32_t *sampling_freq_hz);
ECPRI_API uint32_t set_rx_samp_freq(block_node_st *block_node_ptnr, uint32_t sampling_freq_hz);

ECPRI_API void get_tx_rf_bandwidth(block_node_st *block_node_ptnr, uint32_t *bandwidth_hz);
ECPRI_API void set_tx_rf_bandwidth(block_node_st *block_node_ptnr, uint32_t bandwidth_hz);
ECPRI_API void get_rx_rf_bandwidth(block_node_st *block_node_ptnr, uint32_t *bandwidth_hz);
ECPRI_API void set_rx_rf_bandwidth(block_node_st *block_node_ptnr, uint32_t bandwidth_hz);

ECPRI_API void get_tx1_attenuation(block_node_st *block_node_ptnr, uint32_t *attenuation_mdb);
ECPRI_API void set_tx1_attenuation(block_node_st *block_node_ptnr, uint32_t attenuation_mdb);
ECPRI_API void get_tx2_attenuation(block_node_st *block_node_ptnr, uint32_t *attenuation_mdb);
ECPRI_API void set_tx2_attenuation(block_node_st *block_node_ptnr, uint32_t attenuation_mdb);

ECPRI_API void get_tx_fir_en(block_node_st *block_node_ptnr, uint8_t *en_dis);
ECPRI_API void set_tx_fir_en(block_node_st *block_node_ptnr, uint8_t en_dis);
ECPRI_API void get_rx_fir_en(block_node_st *block_node_ptnr, uint8_t *en_dis);
ECPRI_API void set_rx_fir_en(block_node_st *block_node_ptnr, uint8_t en_dis);

ECPRI_API void get_rx1_gc_mode(block_node_st *block_node_ptnr, uint8_t *gc_mode);
ECPRI_API void set_rx1_gc_mode(block_node_st *block_node_ptnr, uint8_t gc_mode);
ECPRI_API void get_rx2_gc_mode(block_node_st *block_node_ptnr, uint8_t *gc_mode);
ECPRI_API void set_rx2_gc_mode(block_node_st *block_node_ptnr, uint8_t gc_mode);

ECPRI_API void get_rx1_rf_gain(block_node_st *block_node_ptnr, int32_t *gain_db);
ECPRI_API void set_rx1_rf_gain(block_node_st *block_node_ptnr, int32_t gain_db);
ECPRI_API void get_rx2_rf_gain(block_node_st *block_node_ptnr, int32_t *gain_db);
ECPRI_API void set_rx2_rf_gain(block_node_st *block_node_ptnr, int32_t gain_db);

/* Built-in self tests. PRBS and tone mode: 1 inject into TX, 2 inject into RX, any other value
 * off; the getters give 0, 1 or 2 and leave *mode alone for anything else. */
ECPRI_API void radio_set_bist_loopback(block_node_st *block_node_ptnr, int32_t mode);
ECPRI_API void radio_get_bist_loopback(block_node_st *block_node_ptnr, int32_t *mode);
ECPRI_API void radio_set_bist_prbs(block_node_st *block_node_ptnr, int32_t mode, uint32_t mask);
ECPRI_API void radio_get_bist_prbs(block_node_st *block_node_ptnr, int32_t *mode);
ECPRI_API void radio_set_bist_tone(block_node_st *block_node_ptnr, int32_t mode, uint32_t freq_hz,
                                   uint32_t level_db, uint32_t mask);
ECPRI_API void radio_get_bist_tone(block_node_st *block_node_ptnr, int32_t *mode, uint32_t *freq_hz,
                                   uint32_t *level_db, uint32_t *mask);

/* State of the transceiver's state machine. */
ECPRI_API uint8_t radio_ensm_get_state(block_node_st *block_node_ptnr);

/* Tracking and calibration switches (0 off, 1 on), RX RF input, calibration and crystal
 * tuning, temperature: the driver's status. */
ECPRI_API int32_t radio_set_rx_rfdc_track_en_dis(block_node_st *block_node_ptnr, uint8_t en_dis);
ECPRI_API int32_t radio_get_rx_rfdc_track_en_dis(block_node_st *block_node_ptnr, uint8_t *en_dis);
ECPRI_API int32_t radio_set_rx_bbdc_track_en_dis(block_node_st *block_node_ptnr, uint8_t en_dis);
ECPRI_API int32_t radio_get_rx_bbdc_track_en_dis(block_node_st *block_node_ptnr, uint8_t *en_dis);
ECPRI_API int32_t radio_set_rx_quad_track_en_dis(block_node_st *block_node_ptnr, uint8_t en_dis);
ECPRI_API int32_t radio_get_rx_quad_track_en_dis(block_node_st *block_node_ptnr, uint8_t *en_dis);
ECPRI_API int32_t radio_set_rx_rf_port_input(block_node_st *block_node_ptnr, uint32_t mode);
ECPRI_API int32_t radio_get_rx_rf_port_input(block_node_st *block_node_ptnr, uint32_t *mode);
ECPRI_API int32_t radio_set_tx_auto_cal_en_dis(block_node_st *block_node_ptnr, uint8_t en_dis);
ECPRI_API int32_t radio_get_tx_auto_cal_en_dis(block_node_st *block_node_ptnr, uint8_t *en_dis);
ECPRI_API int32_t radio_do_calib(block_node_st *block_node_ptnr, uint32_t cal, int32_t arg);
ECPRI_API int32_t radio_do_dcxo_tune_coarse(block_node_st *block_node_ptnr, uint32_t coarse);
ECPRI_API int32_t radio_do_dcxo_tune_fine(block_node_st *block_node_ptnr, uint32_t fine);
ECPRI_API int32_t radio_get_temperature(block_node_st *block_node_ptnr, int32_t *temp_mdeg);

ECPRI_EXTERN_C_END

#endif
