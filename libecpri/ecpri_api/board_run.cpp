// Stream cores, SPI check, AD9361 bring-up with the start values, LVDS reset.
#include <cstdio>

#include "ad9361_hooks.h"
#include "board_access.h"
#include "board_registers.h"
#include "ecpri_trnpif/build_flavor.h"
#include "ecpri_trnpif/driver_clock.h"

namespace {

using bringup::readl;
using bringup::writel;

// ecpri_board_run returns this when a scratch pass fails, after it has called ecpri_stop_proc.
constexpr int32_t kScratchPassFailed = -10;
constexpr uint32_t kSrScratch = 0x30;
constexpr int kScratchPasses = 3;
constexpr unsigned long kSettleMs = 10;
constexpr uint32_t kImageCorePattern = 0xDEADC0DE;
constexpr uint32_t kLvdsResetOn = 0x8000CCF0;
constexpr uint32_t kLvdsResetOff = 0x0000CCF0;

// One write-and-read-back pass on the channel's TX id: true when the value came back.
bool scratch_pass(channel_st &ch, int i, int j) {
    // A fresh draw for each pass keeps a value left in the register by the previous pass from
    // counting as a success.
    const uint32_t value = uint32_rand();
    rtc_reg_st req{};
    req.dstid = ch.tx_channel.next_dst_id;
    req.addr = kSrScratch;
    req.data = value;
    const rtc_reg_st w = rtc_master_reg_write(&ch, &req);
    // A status error is printed but does not end the pass; the comparison below alone decides.
    if (w.status != 0) {
        printf("ecpri scratch register write status error: %u \n", unsigned{w.status});
    }
    // The request is reused for the read, so its data is cleared: an echo of the request then does
    // not pass for the register's content.
    req.data = 0;
    const rtc_reg_st r = rtc_master_reg_read(&ch, &req);
    if (r.status != 0) {
        printf("ecpri scratch register read status error: %u \n", unsigned{r.status});
    }
    if (r.data != value) {
        printf("ecpri scratch register test failed reg_recv %lu reg_send %lu fori %d forj %d\n",
               static_cast<unsigned long>(r.data), static_cast<unsigned long>(value), i, j);
        return false;
    }
    return true;
}

// Makes kScratchPasses passes on each channel and stops at the first mismatch. The loop ends at
// the smaller of n_channels and ECPRI_MAX_CHANNELS; with no channels the result is true.
bool stream_core_scratch(ecpri_driver_st *drv) {
    block_node_st &node = drv->block_node;
    for (int i = 0; i < static_cast<int>(node.n_channels) && i < ECPRI_MAX_CHANNELS; ++i) {
        for (int j = 0; j < kScratchPasses; ++j) {
            if (!scratch_pass(node.channel[i], i, j)) {
                return false;
            }
        }
        printf("ecpri scratch register test passed for chn[%d] \n", i);
    }
    return true;
}

// The frequency, rate and bandwidth arrays need one element; the attenuation, gain mode and gain
// arrays need two, one for each path. The setters work on node->ad9361_phy, so ad9361_api_init
// must have succeeded before. The two sample-rate calls also give the channels their tick rates.
void apply_start_values(block_node_st *node, const bringup::StartValues &v) {
    set_tx_lo_freq(node, v.tx_lo_freq_khz[0]);
    set_tx_samp_freq(node, v.tx_smp_frq_hz[0]);
    set_tx_rf_bandwidth(node, v.tx_rf_frq_hz[0]);
    set_tx1_attenuation(node, v.attenuation_mdb[0]);
    set_tx2_attenuation(node, v.attenuation_mdb[1]);
    set_rx_lo_freq(node, v.rx_lo_freq_khz[0]);
    set_rx_samp_freq(node, v.rx_smp_frq_hz[0]);
    set_rx_rf_bandwidth(node, v.rx_rf_frq_hz[0]);
    // The gain mode goes before the gain, because the AD9361 takes a gain set by hand in manual
    // gain control.
    set_rx1_gc_mode(node, v.rx_gc_mode[0]);
    set_rx1_rf_gain(node, v.rx_rf_gain[0]);
    set_rx2_gc_mode(node, v.rx_gc_mode[1]);
    set_rx2_rf_gain(node, v.rx_rf_gain[1]);
}

unsigned preamp_bit(uint32_t v, uint32_t bit) {
    return (v & bit) != 0 ? 1u : 0u;
}

// The driver library switches both preamplifiers on; the SDR call library writes the register
// back as read. A failed read is not written back.
void preamplifiers_on(xports_st *x) {
    uint32_t v = readl(x, board_reg::kDboardCtrl);
    if (v == board_reg::kFailedRead) {
        puts("REG_DBOARD_CTRL read failed: preamplifiers not switched");
        return;
    }
    if (!ecpri::kSdrtarvoBuild) {
        // ORing the bits in leaves the reset, sync and routing bits of the same register as they
        // were read.
        v |= board_reg::kDbPa1 | board_reg::kDbPa2;
    }
    writel(x, board_reg::kDboardCtrl, v);
    printf("preamp_status(0:off 1:on) txPREAMP1:[%u], txPREAMP2:[%u] \n",
           preamp_bit(v, board_reg::kDbPa1), preamp_bit(v, board_reg::kDbPa2));
}

// Runs the access once between two clock readings. A value it reads has to leave through a
// captured reference, since the return value is the time.
template <class Access>
long timed_ns(Access access) {
    const timespec a = ecpri::realtime_now();
    access();
    return ecpri::elapsed_ns_field(a, ecpri::realtime_now());
}

// The register ends at 0 whatever it held before; the first value read is only printed.
void exercise_image_core(xports_st *x) {
    puts("checking image core reg");
    const uint32_t reg = board_reg::kImageCore;
    uint32_t v = 0;
    long ns = timed_ns([&] { v = readl(x, reg); });
    printf("reading mboard_reg_value image core 0x%08lx nsec[%ld] \n",
           static_cast<unsigned long>(v), ns);
    ns = timed_ns([&] { writel(x, reg, kImageCorePattern); });
    printf("writing mboard_reg_value image core 0x%08lx nsec[%ld] \n",
           static_cast<unsigned long>(kImageCorePattern), ns);
    // One time covers both accesses, the read and the write-back of the value just read.
    ns = timed_ns([&] {
        v = readl(x, reg);
        writel(x, reg, v);
    });
    printf("reading and write mboard_reg_value image core 0x%08lx nsec[%ld] \n",
           static_cast<unsigned long>(v), ns);
    ns = timed_ns([&] { writel(x, reg, 0); });
    printf("writing mboard_reg_value image core 0x%08lx nsec[%ld] \n", 0ul, ns);
}

// Joins the word at addr with the one at addr + 4: low 0x10 and high 0x2 give 0x200000010. The
// cast comes before the shift because a 32-bit value cannot be shifted by 32.
unsigned long long read64(xports_st *x, uint32_t addr) {
    const uint32_t low = readl(x, addr);
    const uint32_t high = readl(x, addr + 4);
    return (static_cast<unsigned long long>(high) << 32) | low;
}

void report_timekeeper(xports_st *x) {
    printf("reading timekeeper REG_TIME_BASE_PERIOD 0x%016llx\n",
           read64(x, board_reg::kTimeBasePeriod));
    printf("reading timekeeper REG_TIME_EVENT 0x%016llx\n", read64(x, board_reg::kTimeEvent));
    printf("reading timekeeper 0x%016llx\n", read64(x, board_reg::kTimeNow));
}

// A failure of ad9361_api_init ends this step with a message and nothing is returned, so
// ecpri_board_run goes on to the LVDS reset. The calls after it need the transceiver that the
// initialisation leaves in the node.
void bring_up_ad9361(ecpri_driver_st *drv, const bringup::StartValues &v) {
    block_node_st *node = &drv->block_node;
    const int32_t ret = ad9361_api_init(node);
    if (ret != 0) {
        printf("ad93651 error %d \n", ret);
        return;
    }
    uint32_t id_reg = 0x37;
    uint8_t id = 0;
    get_register(node, &id_reg, &id);
    printf(" ad9361 PRODUCT_ID 0x%lx \n", static_cast<unsigned long>(id));
    apply_start_values(node, v);
    int32_t mdeg = 0;
    radio_get_temperature(node, &mdeg);
    // The reading is in thousandths of a degree: 34500 prints as 34.500000.
    printf("ad9361 temp %f \n", static_cast<double>(static_cast<float>(mdeg) / 1000.0f));
    bringup::wait_ms(kSettleMs);
    xports_st *x = &drv->ctr_xports;
    preamplifiers_on(x);
    exercise_image_core(x);
    report_timekeeper(x);
}

void reset_lvds(xports_st *x) {
    printf("REG_LVDS_CTRL_STATUS 0x%08x\n", readl(x, board_reg::kLvdsCtrlStatus));
    puts("reseting LVDS IF ");
    // The two values differ only in bit 31, so the pair of writes pulses that bit while the lower
    // bits stay at 0xCCF0. The order matters: the second write is the one that leaves the bit
    // clear.
    writel(x, board_reg::kLvdsCtrlStatus, kLvdsResetOn);
    writel(x, board_reg::kLvdsCtrlStatus, kLvdsResetOff);
    bringup::wait_ms(1);
    printf("REG_LVDS_CTRL_STATUS 0x%08x\n", readl(x, board_reg::kLvdsCtrlStatus));
    printf("REG_LVDS_CTRL_STATUS 0x%08x\n", readl(x, board_reg::kLvdsCtrlStatus));
}

}  // namespace

// Returns kScratchPassFailed when the scratch check fails and otherwise 0, even if the AD9361 did
// not come up. The AD9361 bring-up runs only when init_ad9361 is exactly 1, and the nine value
// pointers are used only then. The LVDS reset and the clock report follow in both cases.
extern "C" int32_t ecpri_board_run(ecpri_driver_st *ecpri_driver_obj, uint8_t init_ad9361,
                                   uint64_t *tx_lo_freq_khz, uint32_t *tx_smp_frq_hz,
                                   uint32_t *tx_rf_frq_hz, uint32_t *attenuation_mdb,
                                   uint64_t *rx_lo_freq_khz, uint32_t *rx_smp_frq_hz,
                                   uint32_t *rx_rf_frq_hz, uint8_t *rx_gc_mode,
                                   int32_t *rx_rf_gain) {
    bringup::wait_ms(kSettleMs);
    puts("ecpri_setting_init ");
    ecpri_setting_init(ecpri_driver_obj);
    puts("ecpri_setting_init done");
    if (!stream_core_scratch(ecpri_driver_obj)) {
        ecpri_stop_proc(ecpri_driver_obj);
        return kScratchPassFailed;
    }
    puts("ecpri rtc : passed");
    bringup::check_spi_master(ecpri_driver_obj);
    if (init_ad9361 == 1) {
        bring_up_ad9361(ecpri_driver_obj,
                        {tx_lo_freq_khz, tx_smp_frq_hz, tx_rf_frq_hz, attenuation_mdb,
                         rx_lo_freq_khz, rx_smp_frq_hz, rx_rf_frq_hz, rx_gc_mode, rx_rf_gain});
    } else {
        printf("ad93651 error %d \n", -1);
    }
    xports_st *x = &ecpri_driver_obj->ctr_xports;
    reset_lvds(x);
    board_clock::report_clock_rates(x);
    return 0;
}
