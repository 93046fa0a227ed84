// msdr_set_default_start_params: the host's start parameters as the board start values, then
// the driver's start with the full board bring-up.
#include <stdio.h>

#include "argument_check.h"
#include "ecpri_driver.h"
#include "sdr_gain_conversion.h"
#include "sdr_handle.h"
#include "sdr_interface.h"
#include "sdr_start_values.h"

namespace {

// Turns the host's start parameters into board start values and starts the driver with them. The
// handle and the channel counts are checked first, then a side with one channel gets its second
// entries filled, and the result is converted, printed and passed to the bring-up. The filling
// must come before board_values, which reads both entries whatever the counts are. It changes the
// caller's own struct.
constexpr uint32_t kMaxBasebandRate = 61440000;

// False (after the message) for a channel count the library cannot start.
bool channel_counts_usable(const SDRStartParams &p) {
    if (p.rx_channel_count < 1 || p.tx_channel_count < 1) {
        printf("wrong number of channel count no channel !! \n");
        return false;
    }
    if (p.tx_channel_count > 2 || p.rx_channel_count > 2) {
        printf("wrong number of channel count more than supported !! \n");
        return false;
    }
    return true;
}

// A side with one channel runs its second path with the first one's settings.
void copy_first_channel(SDRStartParams &p) {
    if (p.rx_channel_count == 1) {
        p.sample_rate_num[1] = p.sample_rate_num[0];
        p.sample_rate_den[1] = p.sample_rate_den[0];
        p.rx_gain[1] = p.rx_gain[0];
        p.rx_freq[1] = p.rx_freq[0];
        p.rx_bandwidth[1] = p.rx_bandwidth[0];
    }
    // The sample rate entries serve both sides, so one channel on either side is enough to replace
    // the second rate. With one RX and two TX channels, the second TX path also runs at the first
    // rate, while its gain, frequency and bandwidth stay as given.
    if (p.tx_channel_count == 1) {
        p.sample_rate_num[1] = p.sample_rate_num[0];
        p.sample_rate_den[1] = p.sample_rate_den[0];
        p.tx_gain[1] = p.tx_gain[0];
        p.tx_freq[1] = p.tx_freq[0];
        p.tx_bandwidth[1] = p.tx_bandwidth[0];
    }
}

uint32_t sample_rate(const SDRStartParams &p, int i) {
    // A zero denominator counts as 1, which avoids a division by zero: 61440000 over 0 gives
    // 61440000, and over 2 gives 30720000.
    const uint64_t den =
        p.sample_rate_den[i] == 0 ? 1 : static_cast<uint64_t>(p.sample_rate_den[i]);
    uint32_t rate = static_cast<uint32_t>(static_cast<uint64_t>(p.sample_rate_num[i]) / den);
    // A rate above the limit is lowered and the start goes on: 122880000 over 1 becomes 61440000.
    if (rate > kMaxBasebandRate) {
        printf("error in setting baseband rate autoset to max basband rate ");
        rate = kMaxBasebandRate;
    }
    return rate;
}

void print_values(const ecpri_board_init_value_st &v) {
    printf(
        "Initsdr: atn%u,%u gcm%u,%u rfg%d,%d rxlofkhz%lu,%lu rxrffhz%u,%u rxshz%u,%u "
        "txlofkhz%lu,%lu txrffhz%u,%u txshz%u,%u \n",
        v.attenuation_mdb[0], v.attenuation_mdb[1], v.rx_gc_mode[0], v.rx_gc_mode[1],
        v.rx_rf_gain[0], v.rx_rf_gain[1], static_cast<unsigned long>(v.rx_lo_freq_khz[0]),
        static_cast<unsigned long>(v.rx_lo_freq_khz[1]), v.rx_rf_frq_hz[0], v.rx_rf_frq_hz[1],
        v.rx_smp_frq_hz[0], v.rx_smp_frq_hz[1], static_cast<unsigned long>(v.tx_lo_freq_khz[0]),
        static_cast<unsigned long>(v.tx_lo_freq_khz[1]), v.tx_rf_frq_hz[0], v.tx_rf_frq_hz[1],
        v.tx_smp_frq_hz[0], v.tx_smp_frq_hz[1]);
}

ecpri_board_init_value_st board_values(const SDRStartParams &p) {
    ecpri_board_init_value_st v{};
    // This prints a message and does not stop the start; sample_rate copes with the zero.
    if (p.sample_rate_den[0] == 0 || p.sample_rate_den[1] == 0) {
        printf("wrong default param init value ");
    }
    for (int i = 0; i < 2; ++i) {
        const uint32_t rate = sample_rate(p, i);
        // A TX gain of 60.5 dB becomes 28000 millidecibels, as the 28.5 dB below the ceiling lose
        // their fraction. Gains above 89 dB give no attenuation.
        v.attenuation_mdb[i] = sdr::tx_attenuation_mdb(p.tx_gain[i]);
        v.rx_rf_gain[i] = sdr::rx_gain_db(p.rx_gain[i]);
        v.rx_gc_mode[i] = 0;  // manual gain control
        // Hz to whole kHz, the rest dropped: 2450000500 Hz gives 2450000.
        v.tx_lo_freq_khz[i] = static_cast<uint64_t>(p.tx_freq[i] / 1000);
        v.rx_lo_freq_khz[i] = static_cast<uint64_t>(p.rx_freq[i] / 1000);
        v.tx_rf_frq_hz[i] = static_cast<uint32_t>(p.tx_bandwidth[i]);
        v.rx_rf_frq_hz[i] = static_cast<uint32_t>(p.rx_bandwidth[i]);
        v.tx_smp_frq_hz[i] = rate;
        v.rx_smp_frq_hz[i] = rate;
    }
    v.reset_soc = 1;
    v.reset_cpu = 0;
    v.init_cdcm = 1;
    v.mimo_en = 1;
    v.siso_tx_chn = 0;
    v.fpga_gen_rx = 0;
    v.fpga_gen_tx = 0;
    v.init_ad9361 = 1;
    return v;
}

}  // namespace

namespace sdr {

bool board_start_values(SDRStartParams &p, ecpri_board_init_value_st &values) {
    if (!channel_counts_usable(p)) {
        return false;
    }
    copy_first_channel(p);
    values = board_values(p);
    print_values(values);
    return true;
}

}  // namespace sdr

extern "C" {

int32_t msdr_set_default_start_params(RavarOVIState *s, SDRStartParams *p,
                                      const char *device_name) {
    if (!sdr::signed_handle(s)) {
        return -1;
    }
    if (!sdr::given(p, __func__, "p")) {
        return SDR_ERR_NULL_POINTER;
    }
    ecpri_board_init_value_st values;
    if (!sdr::board_start_values(*p, values)) {
        return -1;
    }
    const int32_t rc = ecpri_board_init_and_run(device_name, s, values);
    if (rc != 0) {
        printf("creating ecpri_driver_obj failed \n");
    }
    return rc;
}

}  // extern "C"
