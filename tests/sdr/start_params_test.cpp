// msdr_set_default_start_params: the host's start parameters as the board start values (seen
// in the call's "Initsdr:" line), the caller's record rewritten for a one-channel side, and
// the channel counts it refuses, through the loaded library.
#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <string>

#include "sdr_fixture.h"
#include "stdout_capture.h"

namespace {

using sdrtest::sdr;

// The start values the line shows, in pairs for channels 0 and 1.
struct Values {
    // Attenuation in thousandths of a dB, counted down from 89 dB: the nominal gain of 70 dB gives
    // 89 - 70 = 19 dB, so 19000.
    uint32_t atn[2] = {19000, 19000};
    int32_t rfg[2] = {40, 40};
    // LO frequencies are in kHz, while bandwidths and rates stay in Hz: 2400000000 Hz becomes
    // 2400000.
    uint64_t rxlo[2] = {2400000, 2400000};
    uint32_t rxbw[2] = {18000000, 18000000};
    // One rate per channel serves both directions, so the line prints this pair twice, as rxshz
    // and txshz.
    uint32_t rate[2] = {30720000, 30720000};
    uint64_t txlo[2] = {2400000, 2400000};
    uint32_t txbw[2] = {18000000, 18000000};
};

// The casts to unsigned long match the %lu conversions whatever type uint64_t is on the platform.
// The gcm pair is fixed at 0,0 because no case changes it, and the blank before the newline is
// part of the text compared.
std::string initsdr_line(const Values &v) {
    char line[512];
    snprintf(line, sizeof(line),
             "Initsdr: atn%u,%u gcm0,0 rfg%d,%d rxlofkhz%lu,%lu rxrffhz%u,%u rxshz%u,%u "
             "txlofkhz%lu,%lu txrffhz%u,%u txshz%u,%u \n",
             v.atn[0], v.atn[1], v.rfg[0], v.rfg[1], static_cast<unsigned long>(v.rxlo[0]),
             static_cast<unsigned long>(v.rxlo[1]), v.rxbw[0], v.rxbw[1], v.rate[0], v.rate[1],
             static_cast<unsigned long>(v.txlo[0]), static_cast<unsigned long>(v.txlo[1]),
             v.txbw[0], v.txbw[1], v.rate[0], v.rate[1]);
    return line;
}

// A case lists only its differences from the nominal setup: params edits the input, values edits
// the expected line, and rewritten inspects the caller's record afterwards. The default for
// rewritten checks nothing, so cases that leave it out make no claim about the record.
struct Case {
    const char *name;
    std::function<void(SDRStartParams &)> params;
    std::function<void(Values &)> values;
    std::string before_line;  // what the call prints ahead of the line
    std::function<void(const SDRStartParams &)> rewritten = [](const SDRStartParams &) {};
};

class SdrStartParams : public sdrtest::SdrCallTest {
  protected:
    // The output of one call, from its start to the end of the "Initsdr:" line.
    std::string run(SDRStartParams &p, int32_t &rc) {
        // Each call gets its own handle, so no case sees state left by the one before.
        RavarOVIState *s = sdr().open("");
        ecpri_test::OutputCapture out;
        rc = sdr().set_default_start_params(s, &p, "");
        // The text is taken before the close, which keeps the closing messages out of the result.
        std::string text = out.take();
        sdr().close(s);
        // If the line is missing, the inner find gives npos, the outer one does too, and the whole
        // output is returned. The comparison then fails and shows what was printed instead.
        // Otherwise anything after the line is cut off.
        const size_t end = text.find('\n', text.find("Initsdr:"));
        return end == std::string::npos ? text : text.substr(0, end + 1);
    }
};

TEST_F(SdrStartParams, ConvertsTheHostsParametersIntoTheBoardStartValues) {
    const Case cases[] = {
        {"nominal", [](SDRStartParams &) {}, [](Values &) {}, ""},
        {"one RX channel copies channel 0 first, for RX and TX alike",
         [](SDRStartParams &p) {
             // Channel 1 gets different RX values so that the copy shows: its gain of 12.9 must
             // come back as 40.0 and its rate as 30720000. The TX frequency is not part of the RX
             // copy and keeps its 1800000000 Hz, or 1800000 kHz in the line.
             p.rx_channel_count = 1;
             p.sample_rate_num[1] = 15360000;
             p.rx_gain[1] = 12.9;
             p.rx_freq[1] = 1000000000;
             p.rx_bandwidth[1] = 5000000;
             p.tx_freq[1] = 1800000000;
         },
         [](Values &v) { v.txlo[1] = 1800000; }, "",
         [](const SDRStartParams &p) {
             EXPECT_EQ(p.sample_rate_num[1], 30720000);
             EXPECT_EQ(p.rx_gain[1], 40.0);
             EXPECT_EQ(p.rx_freq[1], 2400000000LL);
             EXPECT_EQ(p.rx_bandwidth[1], 18000000);
             EXPECT_EQ(p.tx_freq[1], 1800000000LL);
         }},
        {"one TX channel copies the TX side of channel 0",
         [](SDRStartParams &p) {
             // The mirror of the case above: TX gain 0.0 is replaced by 70.0, so the attenuation
             // stays 19000, while RX gain 12.9 is kept in the record and appears as 12 in the
             // line.
             p.tx_channel_count = 1;
             p.tx_gain[1] = 0.0;
             p.tx_bandwidth[1] = 1;
             p.rx_gain[1] = 12.9;
         },
         [](Values &v) { v.rfg[1] = 12; }, "",
         [](const SDRStartParams &p) {
             EXPECT_EQ(p.tx_gain[1], 70.0);
             EXPECT_EQ(p.tx_bandwidth[1], 18000000);
             EXPECT_EQ(p.rx_gain[1], 12.9);
         }},
        {"a zero denominator counts as 1, with one message",
         [](SDRStartParams &p) {
             // 61440000 over 1 is exactly the highest rate allowed, so no limiting message
             // appears. Both denominators are zero, yet the message comes once.
             p.sample_rate_num[0] = p.sample_rate_num[1] = 61440000;
             p.sample_rate_den[0] = p.sample_rate_den[1] = 0;
         },
         [](Values &v) { v.rate[0] = v.rate[1] = 61440000; }, "wrong default param init value "},
        {"a rate above 61.44 MHz is limited, with a message per channel",
         [](SDRStartParams &p) { p.sample_rate_num[0] = p.sample_rate_num[1] = 122880000; },
         [](Values &v) { v.rate[0] = v.rate[1] = 61440000; },
         "error in setting baseband rate autoset to max basband rate "
         "error in setting baseband rate autoset to max basband rate "},
        {"a fractional rate is truncated",
         [](SDRStartParams &p) {
             // 92160001 / 3 is 30720000.33, which becomes 30720000, the same as the untouched
             // channel 1.
             p.sample_rate_num[0] = 92160001;
             p.sample_rate_den[0] = 3;
         },
         [](Values &v) { v.rate[0] = 30720000; }, ""},
        {"TX gain 89 and 0 dB",
         [](SDRStartParams &p) {
             p.tx_gain[0] = 89.0;
             p.tx_gain[1] = 0.0;
         },
         [](Values &v) {
             // The two ends of the range: 89 - 89 = 0 and 89 - 0 = 89 dB, printed as 89000.
             v.atn[0] = 0;
             v.atn[1] = 89000;
         },
         ""},
        {"TX gain above 89 dB and a fractional one",
         [](SDRStartParams &p) {
             p.tx_gain[0] = 95.0;
             p.tx_gain[1] = 10.5;
         },
         [](Values &v) {
             // 95 dB is held at 89, so the attenuation is 0 and not negative. For 10.5 dB the
             // difference of 78.5 is cut to whole dB before scaling, giving 78000 and not 78500.
             v.atn[0] = 0;
             v.atn[1] = 78000;
         },
         ""},
        {"RX gain limited to 85 dB and truncated",
         [](SDRStartParams &p) {
             p.rx_gain[0] = 90.7;
             p.rx_gain[1] = 12.9;
         },
         [](Values &v) {
             v.rfg[0] = 85;
             v.rfg[1] = 12;
         },
         ""},
        {"LO frequencies in whole kHz, bandwidths as given",
         [](SDRStartParams &p) {
             // 2400000999 Hz drops its last 999 Hz and gives the nominal 2400000 kHz, so the
             // expected values need no RX frequency entry.
             p.rx_freq[0] = 2400000999;
             p.tx_freq[1] = 700000500;
             p.rx_bandwidth[1] = 5000000;
         },
         [](Values &v) {
             v.txlo[1] = 700000;
             v.rxbw[1] = 5000000;
         },
         ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        SDRStartParams p = sdrhost::nominal_params();
        k.params(p);
        Values v;
        k.values(v);
        int32_t rc = 0;
        EXPECT_EQ(run(p, rc), k.before_line + initsdr_line(v));
        // This must follow the run, because it looks at the record the call has rewritten.
        k.rewritten(p);
    }
}

// The pairs fix the order of the checks: 3 RX with 0 TX reports no channel, so a count below one
// on either side is found before a count above two. A negative count is treated like zero.
TEST_F(SdrStartParams, RefusesChannelCountsOutsideOneAndTwoAndStartsNothing) {
    const std::string none = "wrong number of channel count no channel !! \n";
    const std::string more = "wrong number of channel count more than supported !! \n";
    const struct {
        int32_t rx, tx;
        std::string message;
    } cases[] = {{0, 2, none}, {2, 0, none}, {3, 0, none},
                 {2, 3, more}, {3, 1, more}, {-1, 2, none}};
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.rx) + "/" + std::to_string(k.tx));
        SDRStartParams p = sdrhost::nominal_params();
        p.rx_channel_count = k.rx;
        p.tx_channel_count = k.tx;
        // A marker that differs from channel 0's rate. The pairs are refused before any copying
        // between channels, so the 1 must still be there after the call.
        p.sample_rate_num[1] = 1;
        const SDRStartParams before = p;
        RavarOVIState *s = sdr().open("");
        ecpri_test::OutputCapture out;
        EXPECT_EQ(sdr().set_default_start_params(s, &p, ""), -1);
        // The message is the entire output, so no start values were printed either.
        EXPECT_EQ(out.take(), k.message);
        EXPECT_EQ(s->run_enable, 0);
        EXPECT_EQ(s->block_node.n_channels, 0u);
        EXPECT_EQ(p.sample_rate_num[1], before.sample_rate_num[1]);
        sdr().close(s);
    }
}

}  // namespace
