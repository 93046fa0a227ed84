// Fuzz target of the SDR call library's start parameters: any SDRStartParams record, with any
// channel counts, rates, frequencies, gains (any double, NaN and infinities too) and
// bandwidths, converted into the board start values as msdr_set_default_start_params converts
// it, without starting the driver.
//
// Input: a fill byte for every member the conversion does not use, the RX and TX channel counts
// (one signed byte each), then for channels 0 and 1: rate numerator and denominator, RX and TX
// LO frequency (8 bytes each, big-endian), RX and TX gain (8 bytes each, the double's bits),
// RX and TX bandwidth (4 bytes each).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "libsdrtarvo/sdr_start_values.h"
#include "support/fuzz_check.h"
#include "support/input_reader.h"

namespace {

using fuzz::check;

constexpr uint32_t kMaxRate = 61440000;
constexpr int kUsed = 2;  // elements 0 and 1 of each array

SDRStartParams params_from(fuzz::InputReader &in) {
    SDRStartParams p;
    memset(&p, in.u8(), sizeof(p));
    // Enumerations hold their own values only; the conversion reads none of them.
    p.interface_type = SDR_INTERFACE_RF;
    p.sync_source = SDR_SYNC_NONE;
    p.clock_source = SDR_CLOCK_INTERNAL;
    p.rx_sample_fmt = p.tx_sample_fmt = SDR_SAMPLE_FMT_CF32;
    p.rx_sample_hw_fmt = p.tx_sample_hw_fmt = SDR_SAMPLE_HW_FMT_AUTO;
    for (SDRRXAntennaEnum &a : p.rx_antenna) {
        a = SDR_RX_ANTENNA_RX;
    }
    p.rx_channel_count = static_cast<int8_t>(in.u8());
    p.tx_channel_count = static_cast<int8_t>(in.u8());
    for (int i = 0; i < kUsed; ++i) {
        p.sample_rate_num[i] = static_cast<int64_t>(in.u64());
        p.sample_rate_den[i] = static_cast<int64_t>(in.u64());
        p.rx_freq[i] = static_cast<int64_t>(in.u64());
        p.tx_freq[i] = static_cast<int64_t>(in.u64());
        p.rx_gain[i] = in.raw<double>();
        p.tx_gain[i] = in.raw<double>();
        p.rx_bandwidth[i] = static_cast<int32_t>(in.u32());
        p.tx_bandwidth[i] = static_cast<int32_t>(in.u32());
    }
    return p;
}

bool usable_count(int32_t n) {
    return n == 1 || n == 2;
}

// Member by member: the record has padding, which copies need not keep.
bool same_record(const SDRStartParams &a, const SDRStartParams &b) {
#define SAME(m) (memcmp(&a.m, &b.m, sizeof(a.m)) == 0)
    return SAME(sample_rate_num) && SAME(sample_rate_den) && SAME(rx_channel_count) &&
           SAME(tx_channel_count) && SAME(rx_freq) && SAME(tx_freq) && SAME(rx_gain) &&
           SAME(tx_gain) && SAME(rx_bandwidth) && SAME(tx_bandwidth) && SAME(rf_port_count) &&
           SAME(tx_port_channel_count) && SAME(rx_port_channel_count) && SAME(dma_buffer_count) &&
           SAME(dma_buffer_len);
#undef SAME
}

// A side with one channel runs its second path with the first one's settings: element 1 of its
// arrays (and of the shared sample rate) takes element 0. Nothing else of the record changes.
void check_record_after(const SDRStartParams &after, const SDRStartParams &given) {
    SDRStartParams rest = after;
    auto first_copied = [&](auto member) {
        const auto &a = after.*member;
        const auto &g = given.*member;
        check(memcmp(&a[1], &g[0], sizeof(a[0])) == 0);
        memcpy(&(rest.*member)[1], &g[1], sizeof(a[0]));
    };
    const bool rx_one = given.rx_channel_count == 1;
    const bool tx_one = given.tx_channel_count == 1;
    if (rx_one) {
        first_copied(&SDRStartParams::rx_gain);
        first_copied(&SDRStartParams::rx_freq);
        first_copied(&SDRStartParams::rx_bandwidth);
    }
    if (tx_one) {
        first_copied(&SDRStartParams::tx_gain);
        first_copied(&SDRStartParams::tx_freq);
        first_copied(&SDRStartParams::tx_bandwidth);
    }
    if (rx_one || tx_one) {
        first_copied(&SDRStartParams::sample_rate_num);
        first_copied(&SDRStartParams::sample_rate_den);
    }
    check(same_record(rest, given));
}

void check_channel(const SDRStartParams &p, const ecpri_board_init_value_st &v, int i) {
    const uint64_t den =
        p.sample_rate_den[i] == 0 ? 1 : static_cast<uint64_t>(p.sample_rate_den[i]);
    const uint32_t rate = static_cast<uint32_t>(static_cast<uint64_t>(p.sample_rate_num[i]) / den);
    check(v.rx_smp_frq_hz[i] == std::min(rate, kMaxRate) &&
          v.tx_smp_frq_hz[i] == v.rx_smp_frq_hz[i]);

    const double tx_gain = p.tx_gain[i];
    check(v.attenuation_mdb[i] % 1000 == 0);
    check(tx_gain <= 89.0 || v.attenuation_mdb[i] == 0);  // above 89 dB, or NaN
    if (tx_gain <= 89.0 && 89.0 - tx_gain < 4294967.0) {
        check(v.attenuation_mdb[i] == 1000u * static_cast<uint32_t>(89.0 - tx_gain));
    }
    const double rx_gain = p.rx_gain[i];
    check(v.rx_rf_gain[i] <= 85 && v.rx_gc_mode[i] == 0);
    if (rx_gain > -2147483648.0 && rx_gain < 85.0) {
        check(v.rx_rf_gain[i] == static_cast<int32_t>(std::trunc(rx_gain)));
    }
    check(v.rx_lo_freq_khz[i] == static_cast<uint64_t>(p.rx_freq[i] / 1000));
    check(v.tx_lo_freq_khz[i] == static_cast<uint64_t>(p.tx_freq[i] / 1000));
    check(v.rx_rf_frq_hz[i] == static_cast<uint32_t>(p.rx_bandwidth[i]));
    check(v.tx_rf_frq_hz[i] == static_cast<uint32_t>(p.tx_bandwidth[i]));
}

void check_unused_elements_zero(const ecpri_board_init_value_st &v) {
    for (int i = kUsed; i < ECPRI_MAX_CHANNELS; ++i) {
        check(v.tx_lo_freq_khz[i] == 0 && v.tx_smp_frq_hz[i] == 0 && v.tx_rf_frq_hz[i] == 0 &&
              v.attenuation_mdb[i] == 0 && v.rx_lo_freq_khz[i] == 0 && v.rx_smp_frq_hz[i] == 0 &&
              v.rx_rf_frq_hz[i] == 0 && v.rx_gc_mode[i] == 0 && v.rx_rf_gain[i] == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::InputReader in(data, size);
    const SDRStartParams given = params_from(in);
    SDRStartParams p = given;
    ecpri_board_init_value_st v;
    memset(&v, 0xA5, sizeof(v));
    const bool accepted = sdr::board_start_values(p, v);
    check(accepted ==
          (usable_count(given.rx_channel_count) && usable_count(given.tx_channel_count)));
    if (!accepted) {
        check(same_record(p, given));  // a refused record is left as it was
        return 0;
    }
    check_record_after(p, given);
    for (int i = 0; i < kUsed; ++i) {
        check_channel(p, v, i);
    }
    check_unused_elements_zero(v);
    check(v.reset_soc == 1 && v.reset_cpu == 0 && v.init_cdcm == 1 && v.mimo_en == 1 &&
          v.siso_tx_chn == 0 && v.fpga_gen_rx == 0 && v.fpga_gen_tx == 0 && v.init_ad9361 == 1);
    return 0;
}
