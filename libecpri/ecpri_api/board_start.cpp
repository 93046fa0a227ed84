// The driver's single start call and its SoC step and scratch-value generator.
#include <cstdio>

#include "ecpri_driver.h"

namespace {

// Process-wide generator state, drawn only from the bring-up.
uint32_t g_rand_state = 0;
constexpr uint32_t kRandTaps = 0x7FFFF159;

}  // namespace

extern "C" {

// Shifts the state right and XORs in the constant when the low bit was 0, so the starting state 0
// does not stick: the first draws are 0x7FFFF159 and 0x3FFFF8AC. Results stay below 2^31, and the
// sequence is the same in every process.
uint32_t uint32_rand(void) {
    g_rand_state = (g_rand_state & 1u) == 0 ? (g_rand_state >> 1) ^ kRandTaps : g_rand_state >> 1;
    return g_rand_state;
}

// Ignores both arguments and performs no reset; the result is fixed at 0.
int32_t check_and_rst_soc(const char *, uint8_t) {
    puts("reseting soc skiped:");
    return 0;
}

// A non-zero code from ecpri_board_init is returned at once and the run is skipped; a non-zero
// code from ecpri_board_run is passed on unchanged.
int32_t ecpri_board_init_and_run(const char *device_name, ecpri_driver_st *ecpri_driver_obj,
                                 ecpri_board_init_value_st v) {
    check_and_rst_soc(device_name, v.reset_soc);
    transport_init(device_name, ecpri_driver_obj);
    const int32_t init =
        ecpri_board_init(&ecpri_driver_obj->ctr_xports, v.reset_soc, v.reset_cpu, v.init_cdcm,
                         v.mimo_en, v.siso_tx_chn, v.fpga_gen_rx, v.fpga_gen_tx);
    if (init != 0) {
        puts(" ecpri_board_init failed ");
        return init;
    }
    const int32_t run =
        ecpri_board_run(ecpri_driver_obj, v.init_ad9361, v.tx_lo_freq_khz, v.tx_smp_frq_hz,
                        v.tx_rf_frq_hz, v.attenuation_mdb, v.rx_lo_freq_khz, v.rx_smp_frq_hz,
                        v.rx_rf_frq_hz, v.rx_gc_mode, v.rx_rf_gain);
    if (run != 0) {
        puts(" ecpri_board_init_and_run failed ");
        return run;
    }
    puts(" ecpri_board_init_and_run done ");
    return 0;
}

}  // extern "C"
