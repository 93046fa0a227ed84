/*
 * Builds one start record by value, with each field that is not set here left at zero.
 */
#include "board_start_values.h"

namespace ecpri_test {

ecpri_board_init_value_st sample_start_values() {
    ecpri_board_init_value_st v{};
    v.init_ad9361 = 1;
    v.tx_lo_freq_khz[0] = 2400000;
    v.rx_lo_freq_khz[0] = 2400000;
    v.tx_smp_frq_hz[0] = 30720000;
    v.rx_smp_frq_hz[0] = 30720000;
    v.tx_rf_frq_hz[0] = 18000000;
    v.rx_rf_frq_hz[0] = 18000000;
    for (int path = 0; path < 2; ++path) {
        // Thousandths of a dB: 10000 is 10 dB.
        v.attenuation_mdb[path] = 10000;
        v.rx_gc_mode[path] = 2;
        v.rx_rf_gain[path] = 40;
    }
    return v;
}

}  // namespace ecpri_test
