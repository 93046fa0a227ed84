// The radio-channel scenario as a caller of the shipped libraries runs it: set-up of the
// stream core, an RX capture started through the radio registers and an error report counted.
// Built against libecpri.so and libsdrtarvo.so.
#include <gtest/gtest.h>

#include "radio_rig.h"

namespace {

using radio_test::Printed;
using radio_test::RadioRig;

#ifdef ECPRI_FLAVOR_SDRTARVO
constexpr uint8_t kArea = 95;
#else
constexpr uint8_t kArea = 94;
#endif

TEST(RadioLibrary, SetUpCaptureAndReportThroughTheSharedLibrary) {
    RadioRig r(kArea);
    r.cores().set_drain(0, {2, false, 0});
    std::string setup_lines;
    {
        Printed out;
        EXPECT_EQ(ecpri_setting_init(&r.drv()), 0);
        setup_lines = out.take();
    }
    EXPECT_EQ(radio_test::count_of(setup_lines, "clearing driver read buffer chn[1]\n"), 3);
    EXPECT_EQ(r.writes(), radio_test::setting_init_writes(0));

    ecradio_init_radio_rx_timed(r.ch(), 0, 2044, 1022, 0);
    std::vector<uint8_t> buf(2044 * 8);
    void *bufs[2] = {buf.data(), nullptr};
    pkt_info_st info{};
    EXPECT_EQ(rx_streamer(r.ch(), bufs, static_cast<uint32_t>(buf.size()), &info, 0, 1000, SC16X1),
              static_cast<int64_t>(buf.size()));
    EXPECT_EQ(info.eob, 1);

    ecradio_init_radio_tx_timed(r.ch(), 0, 22);
    std::string report;
    {
        Printed out;
        EXPECT_TRUE(radio_test::acknowledged(r.board(), r.cores().report_tx(0, 1, 0x12)));
        report = out.take();
    }
    EXPECT_EQ(radio_test::counter(r.ch()->tx_channel.underflow_count), 1);
    EXPECT_EQ(report, "chn[0] ERR_TX_UNDERRUN error_mdata 0x00000012 @ts:[0] \n");
}

}  // namespace
