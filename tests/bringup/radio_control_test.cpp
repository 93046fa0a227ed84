// The AD9361 bring-up of ecpri_board_run and the radio control calls against the transceiver
// model behind the simulated board's SPI master: product id, temperature, the reset and sync
// lines, the preamplifiers, units and ranges of the calls, and the failed-transceiver paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "bringup_support.h"
#include "chip_access.h"
#include "eventually.h"
#include "stdout_capture.h"

#ifndef RADIO_AREA
// A build may define another area beforehand, which gives the fixture a different loopback pair.
#define RADIO_AREA 113
#endif

namespace {

constexpr uint8_t kArea = RADIO_AREA;

using bringup_test::kPreamps;
using bringup_test::kSdrtarvo;
using bringup_test::writes_to;

class Radio : public ::testing::Test {
  protected:
    Radio() : rig_(kArea) {}

    int32_t board_run(uint8_t init_ad9361 = 1,
                      ecpri_board_init_value_st v = bringup_test::start_values()) {
        ecpri_test::OutputCapture out;
        const int32_t ret =
            ecpri_board_run(rig_.drv().get(), init_ad9361, v.tx_lo_freq_khz, v.tx_smp_frq_hz,
                            v.tx_rf_frq_hz, v.attenuation_mdb, v.rx_lo_freq_khz, v.rx_smp_frq_hz,
                            v.rx_rf_frq_hz, v.rx_gc_mode, v.rx_rf_gain);
        printed_ = out.take();
        return ret;
    }
    block_node_st *node() { return &rig_.drv()->block_node; }
    boardsim::Board &board() { return rig_.board(); }
    uint8_t chip(uint32_t addr) { return bringup_test::chip_register(board(), addr); }

    bringup_test::Rig rig_;
    std::string printed_;
};

TEST_F(Radio, TransceiverComesUpWithTheStartValues) {
    ASSERT_EQ(board_run(), 0);
    EXPECT_NE(printed_.find(" ad9361 PRODUCT_ID 0xa \n"), std::string::npos) << printed_;
    EXPECT_NE(printed_.find("ad9361 temp 35.000000 \n"), std::string::npos);
    // In the kSdrtarvo flavor the bring-up does not switch the preamplifiers, so both are reported
    // as 0.
    EXPECT_NE(
        printed_.find(kSdrtarvo ? "txPREAMP1:[0], txPREAMP2:[0]" : "txPREAMP1:[1], txPREAMP2:[1]"),
        std::string::npos);
    uint64_t khz = 0;
    uint32_t hz = 0, mdb = 0;
    uint8_t mode = 0;
    int32_t db = 0;
    // Swallows what the getters print, so printed_ still holds only the output of the bring-up.
    ecpri_test::OutputCapture quiet;
    get_tx_lo_freq(node(), &khz);
    EXPECT_EQ(khz, 2400000u);
    get_rx_samp_freq(node(), &hz);
    EXPECT_EQ(hz, 30720000u);
    get_tx_rf_bandwidth(node(), &hz);
    EXPECT_EQ(hz, 18000000u);
    get_tx2_attenuation(node(), &mdb);
    EXPECT_EQ(mdb, 10000u);
    get_rx2_gc_mode(node(), &mode);
    EXPECT_EQ(mode, 2);
    get_rx1_rf_gain(node(), &db);
    EXPECT_EQ(db, 40);
    // The bring-up must also hand the sample rate to the channel's own tick rates, not just to the
    // chip.
    EXPECT_EQ(rig_.channel(0)->tx_channel.tick_rate, 30720000u);
    EXPECT_EQ(rig_.channel(0)->rx_channel.tick_rate, 30720000u);
}

TEST_F(Radio, ResetAndSyncLinesPulseWithMillisecondGaps) {
    // Drops the edges logged before the run, so that the count of three below covers the bring-up
    // alone.
    rig_.control().clear_dboard_edges();
    ASSERT_EQ(board_run(), 0);
    std::vector<boardsim::LineEdge> lines;
    for (const auto &e : rig_.control().dboard_edges()) {
        if (e.bit == boardsim::kDboardResetbBit || e.bit == boardsim::kDboardSyncBit) {
            lines.push_back(e);
        }
    }
    // A register bit holds the complement of its line. SYNC is already high while its bit is
    // clear, so driving it high makes no edge and only the later fall is logged: two RESETB edges
    // and one SYNC edge.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].bit, boardsim::kDboardResetbBit);
    EXPECT_TRUE(lines[0].set);  // RESETB low
    EXPECT_EQ(lines[1].bit, boardsim::kDboardResetbBit);
    EXPECT_FALSE(lines[1].set);  // RESETB high
    EXPECT_EQ(lines[2].bit, boardsim::kDboardSyncBit);
    EXPECT_TRUE(lines[2].set);  // SYNC high, then low
    EXPECT_GE(lines[1].at - lines[0].at, std::chrono::milliseconds(1));
    EXPECT_GE(lines[2].at - lines[1].at, std::chrono::milliseconds(1));
}

TEST_F(Radio, WrongProductIdLeavesTheRadioOffAndTheLvdsReset) {
    // Starts with the preamplifier bits clear, so a set bit at the end could only come from this
    // run.
    rig_.control().set_dboard_power_on(0);
    bringup_test::set_wrong_product_id(board());
    // The run still returns 0. The failure shows as -19 (ENODEV) in the text, in the steps that
    // are left out and in the node without a transceiver, while the LVDS reset is carried out all
    // the same.
    ASSERT_EQ(board_run(), 0);
    EXPECT_NE(printed_.find("ad93651 error -19 \n"), std::string::npos) << printed_;
    EXPECT_EQ(printed_.find("ad9361_api_init done"), std::string::npos);
    EXPECT_EQ(printed_.find("preamp_status"), std::string::npos);
    EXPECT_EQ(printed_.find("checking image core reg"), std::string::npos);
    EXPECT_EQ(printed_.find("reading timekeeper"), std::string::npos);
    EXPECT_NE(printed_.find("reseting LVDS IF \n"), std::string::npos);
    EXPECT_EQ(writes_to(rig_.bus(), boardsim::kRegLvdsCtrlStatus).size(), 2u);
    EXPECT_EQ(chip(0x0F0), 0);  // no FIR table loaded
    EXPECT_EQ(rig_.control().dboard() & kPreamps, 0u);
    EXPECT_EQ(node()->ad9361_phy, nullptr);
}

TEST_F(Radio, SkippedTransceiverIsReported) {
    ASSERT_EQ(board_run(0), 0);
    EXPECT_NE(printed_.find("ad93651 error -1 \n"), std::string::npos);
    EXPECT_EQ(node()->ad9361_phy, nullptr);
}

// The preamplifiers are on only after a good transceiver bring-up, whatever the board had.
TEST_F(Radio, PreamplifiersStayOffWithoutATransceiver) {
    // Presets both bits (0x30000) to show that the run clears them itself, rather than finding
    // them clear. In the kSdrtarvo flavor they must keep this preset.
    rig_.control().set_dboard_power_on(kPreamps);
    ecpri_test::OutputCapture quiet;
    ASSERT_EQ(ecpri_board_init(&rig_.drv()->ctr_xports, 0, 0, 0, 0, 0, 1, 1), 0);
    quiet.take();
    ASSERT_EQ(board_run(0), 0);
    EXPECT_EQ(rig_.control().dboard() & kPreamps, kSdrtarvo ? kPreamps : 0u);
}

TEST_F(Radio, FailedReadBeforeThePreamplifiersIsNotWrittenBack) {
    // The first run only serves to count the control register reads, so that the second can fail
    // exactly the last one. With 5 reads counted, 4 pass and the fifth fails. This needs both runs
    // to read the register equally often.
    ASSERT_EQ(board_run(), 0);
    size_t reads = 0;
    for (const auto &a : rig_.bus().access_log()) {
        reads += !a.write && a.addr == boardsim::kRegDboardCtrl ? 1 : 0;
    }
    ASSERT_GT(reads, 1u);
    rig_.bus().clear_log();
    rig_.control().fail_dboard_reads(1, static_cast<uint32_t>(reads - 1));  // the last one
    ASSERT_EQ(board_run(), 0);
    EXPECT_NE(printed_.find("preamplifiers not switched"), std::string::npos) << printed_;
    EXPECT_EQ(printed_.find("preamp_status"), std::string::npos);
    const auto &log = rig_.bus().access_log();
    size_t failed_read = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (!log[i].write && log[i].addr == boardsim::kRegDboardCtrl) {
            failed_read = i;
        }
    }
    // The last logged read is the one that failed. A write to the register after it would be built
    // on a value that was never read.
    for (size_t i = failed_read; i < log.size(); ++i) {
        EXPECT_FALSE(log[i].write && log[i].addr == boardsim::kRegDboardCtrl);
    }
}

TEST_F(Radio, LoFrequencyReadsBackInKilohertzRoundedDown) {
    ASSERT_EQ(board_run(), 0);
    // 2400000999 Hz is 2400000.999 kHz, so rounding to nearest would give 2400001. The value takes
    // five bytes because the 5.8 GHz used below does not fit in 32 bits.
    bringup_test::set_chip_value(board(), 0x010, 2400000999ull, 5);  // RX LO, Hz
    uint64_t khz = 0;
    get_rx_lo_freq(node(), &khz);
    EXPECT_EQ(khz, 2400000u);
    set_tx_lo_freq(node(), 5800000);
    EXPECT_EQ(bringup_test::chip_value(board(), 0x018, 5), 5800000000ull);
}

// An LO whose kilohertz do not fit 64 bits as hertz is out of range like any other: it changes
// nothing, whether a call or the start values bring it.
TEST_F(Radio, LoFrequencyWhoseHertzOverflowIsRefused) {
    constexpr uint64_t kWraps = 18446744076109552ull;  // x 1000 wraps to 2,400,000,384 Hz
    constexpr uint64_t kInitialHz = 2400000000ull;     // the board's parameters
    ecpri_board_init_value_st v = bringup_test::start_values();
    v.tx_lo_freq_khz[0] = kWraps;
    v.rx_lo_freq_khz[0] = kWraps;
    ASSERT_EQ(board_run(1, v), 0);
    EXPECT_EQ(bringup_test::chip_value(board(), 0x018, 5), kInitialHz);
    EXPECT_EQ(bringup_test::chip_value(board(), 0x010, 5), kInitialHz);

    const struct {
        const char *name;
        void (*set)(block_node_st *, uint64_t);
        uint32_t reg;
    } sides[] = {{"TX", set_tx_lo_freq, 0x018}, {"RX", set_rx_lo_freq, 0x010}};
    ecpri_test::OutputCapture out;
    for (const auto &k : sides) {
        SCOPED_TRACE(k.name);
        k.set(node(), 5800000);
        k.set(node(), kWraps);
        k.set(node(), UINT64_MAX);
        EXPECT_EQ(bringup_test::chip_value(board(), k.reg, 5), 5800000000ull);
    }
    EXPECT_EQ(out.take(), "");
}

// The transceiver has 1,024 registers: an address above 0x3FF is refused instead of reaching
// the register its low ten bits name (0x400 would be the SPI configuration, where 0x81 is a
// soft reset). A refused read stores the low byte of -22, as a failed read stores its status.
TEST_F(Radio, RegisterAddressesAboveTheMapAreRefused) {
    ASSERT_EQ(board_run(), 0);
    bringup_test::set_chip_value(board(), 0x004, 0x33, 1);
    for (uint32_t addr : {0x400u, 0x404u, 0x437u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(addr);
        board().ad9361().clear_log();
        ecpri_test::OutputCapture out;
        uint32_t a = addr;
        uint8_t val = 0;
        get_register(node(), &a, &val);
        radio_set_register(node(), addr, 0x81);
        char hex[16];
        snprintf(hex, sizeof hex, "0x%x", addr);
        EXPECT_EQ(out.take(), std::string("get_register : register ") + hex + " out of range\n" +
                                  "radio_set_register : register " + hex + " out of range\n");
        EXPECT_EQ(val, static_cast<uint8_t>(-22));
        EXPECT_TRUE(board().ad9361().accesses().empty());
    }
    EXPECT_EQ(chip(0x004), 0x33);
    EXPECT_EQ(chip(0x037), boardsim::kAd9361ProductIdValue);
    ecpri_test::OutputCapture quiet;
    radio_set_register(node(), 0x3FF, 0x11);
    uint32_t last = 0x3FF;
    uint8_t val = 0;
    get_register(node(), &last, &val);
    EXPECT_EQ(val, 0x11);
    EXPECT_EQ(chip(0x3FF), 0x11);
}

TEST_F(Radio, RejectedSampleRateKeepsAndSpreadsTheCurrentOne) {
    ASSERT_EQ(board_run(), 0);
    // A value no call would set: finding 30720000 afterwards proves that the rejected call wrote
    // the current rate to the channel.
    rig_.channel(0)->rx_channel.tick_rate = 1;
    ecpri_test::OutputCapture out;
    // One hertz above 61440000, which the transmit call below accepts.
    EXPECT_EQ(set_rx_samp_freq(node(), 61440001), 30720000u);
    EXPECT_NE(out.take().find("set_rx_samp_freq : AD936x set_rx_samp_freq error\n"),
              std::string::npos);
    EXPECT_EQ(rig_.channel(0)->rx_channel.tick_rate, 30720000u);
    EXPECT_EQ(set_tx_samp_freq(node(), 61440000), 61440000u);
    EXPECT_EQ(rig_.channel(0)->tx_channel.tick_rate, 61440000u);
    // With no channel configured nothing but the transceiver changes. The workers read the
    // channel count: stop them first (the Etherbone socket, which the radio calls use, stays).
    rig_.drv().stop();
    node()->n_channels = 0;
    EXPECT_EQ(set_tx_samp_freq(node(), 15360000), 15360000u);
    // The chip went to 15360000, but the channel keeps the 61440000 of the call before, as it no
    // longer counts as configured.
    EXPECT_EQ(rig_.channel(0)->tx_channel.tick_rate, 61440000u);
}

TEST_F(Radio, CallsAddressTheirChannelAndMapTheirModes) {
    ASSERT_EQ(board_run(), 0);
    ecpri_test::OutputCapture quiet;
    set_tx2_attenuation(node(), 20000);
    // 20000 mdB is 20 dB, or 80 quarter decibels. TX1 still has the start value of 10000 mdB,
    // which is 40.
    EXPECT_EQ(bringup_test::chip_value(board(), 0x042, 2), 80u);  // TX2, quarter decibels
    EXPECT_EQ(bringup_test::chip_value(board(), 0x040, 2), 40u);  // TX1 unchanged
    set_rx1_gc_mode(node(), 0);
    EXPECT_EQ(chip(0x048), 0);
    // RX2 keeps mode 2 from the start values while RX1 changes to 0.
    EXPECT_EQ(chip(0x049), 2);
    radio_set_bist_prbs(node(), 1, 0);
    EXPECT_EQ(chip(0x055) & 3, 1);
    // An unknown mode turns the generator off. Merely masking 5 to two bits would leave 1, so the
    // 0 shows that the mode is mapped.
    radio_set_bist_prbs(node(), 5, 0);
    EXPECT_EQ(chip(0x055) & 3, 0);
    // Starts at 9 so that the 0 below must have been written by the call.
    int32_t mode = 9;
    radio_get_bist_prbs(node(), &mode);
    EXPECT_EQ(mode, 0);
    bringup_test::set_chip_value(board(), 0x017, 0x0A, 1);
    EXPECT_EQ(radio_ensm_get_state(node()), 0x0A);
    int32_t mdeg = 0;
    EXPECT_EQ(radio_get_temperature(node(), &mdeg), 0);
    EXPECT_EQ(mdeg, 35000);
    // A coarse tune value of 64 is refused with -22 (EINVAL).
    EXPECT_EQ(radio_do_dcxo_tune_coarse(node(), 64), -22);
    EXPECT_EQ(radio_set_rx_quad_track_en_dis(node(), 1), 0);
    uint8_t on = 0;
    EXPECT_EQ(radio_get_rx_quad_track_en_dis(node(), &on), 0);
    EXPECT_EQ(on, 1);
    uint32_t addr = 0x37;
    uint8_t id = 0;
    get_register(node(), &addr, &id);
    EXPECT_EQ(id, 0x0A);
    radio_set_register(node(), 0x3F0, 0x5A);
    EXPECT_EQ(chip(0x3F0), 0x5A);
}

TEST_F(Radio, InitialisationStaysUnderTwoHundredTransfers) {
    ASSERT_EQ(board_run(), 0);
    // Counts from after a complete bring-up, so the limit applies to the second, direct
    // initialisation only.
    const size_t before = bringup_test::chip_transfers(board());
    ecpri_test::OutputCapture quiet;
    ASSERT_EQ(ad9361_api_init(node()), 0);
    EXPECT_LT(bringup_test::chip_transfers(board()) - before, 200u);
}

TEST_F(Radio, CallsRefuseANodeWithoutTransceiver) {
    ASSERT_EQ(node()->ad9361_phy, nullptr);  // the defaults leave none
    // The 7s are markers: a refused getter must leave its output untouched. Calls that return a
    // value signal the refusal in it instead: 0 for a rate, -19 for the temperature and 0xFF for
    // the state.
    uint64_t khz = 7;
    int32_t mdeg = 7;
    ecpri_test::OutputCapture out;
    get_tx_lo_freq(node(), &khz);
    set_rx1_rf_gain(node(), 10);
    EXPECT_EQ(set_rx_samp_freq(node(), 30720000), 0u);
    EXPECT_EQ(radio_get_temperature(node(), &mdeg), -19);
    EXPECT_EQ(radio_ensm_get_state(node()), 0xFF);
    const std::string text = out.take();
    EXPECT_NE(text.find("get_tx_lo_freq : AD9361 not initialised\n"), std::string::npos);
    EXPECT_NE(text.find("set_rx1_rf_gain : AD9361 not initialised\n"), std::string::npos);
    EXPECT_EQ(khz, 7u);
    EXPECT_EQ(mdeg, 7);
}

}  // namespace
